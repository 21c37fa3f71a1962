/*
 * Asks once for a picture when the page first appears, scans the chosen file with the page's own
 * scanner, and reports the result to the delegate through the main queue. The chooser is a global
 * that set_picture_chooser replaces under a mutex. When none is installed, the Qt file dialog is
 * used, opened in the nearest folder that exists. The chooser's callback and the delegate task
 * hold only a weak pointer to the page, so a page that is gone by then hears nothing.
 * FakePictureChooser installs itself as the chooser while it lives and queues each request for the
 * test to answer.
 */
#include "platform/media/scan/picture_reader.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QObject>
#include <memory>
#include <mutex>

#include "platform/media/album/album.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/view/localize.h"

namespace pelora::media {
namespace {

std::mutex g_chooser_mutex;
PictureChooser g_chooser;

// Where the dialog opens: the folder asked for once it exists, else the
// nearest folder above it that does (the pictures folder before the app has
// saved a picture). Handed a path that does not exist, the dialog would open
// the working folder with the path's last name typed in as the file's.
QString existing_folder(const std::string& folder) {
  // Example: a folder under Pictures that the app has not made yet is walked up one level at a
  // time until Pictures, which exists, is returned. An empty folder means the home folder.
  QString path = folder.empty() ? QDir::homePath() : QDir::cleanPath(QString::fromStdString(folder));
  while (!QFileInfo(path).isDir()) {
    const QString up = QFileInfo(path).absolutePath();
    // When a top that is not a folder is reached, absolutePath() returns the same path; this check
    // ends the loop there.
    if (up == path) return QDir::homePath();
    path = up;
  }
  return path;
}

void file_dialog(const std::string& folder, std::function<void(std::optional<std::string>)> done) {
  const QString filter = QString::fromStdString(ui::localized("图片")) + " (*.png *.jpg *.jpeg *.bmp *.gif *.webp)";
  auto* dialog = new QFileDialog(nullptr, QString::fromStdString(ui::localized("从相册选取")), existing_folder(folder),
                                 filter);
  // The dialog has no parent and deletes itself when closed, so nothing else owns it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  // Both connections share this flag, so done runs at most once, whichever signal comes first.
  auto answered = std::make_shared<bool>(false);
  // By reference: a by-value optional built from nullopt inside Qt's slot
  // object trips GCC 12's maybe-uninitialized analysis at -O2.
  auto once = [answered, done](const std::optional<std::string>& path) {
    if (*answered) return;
    *answered = true;
    done(path);
  };
  QObject::connect(dialog, &QFileDialog::fileSelected, [once](const QString& file) { once(file.toStdString()); });
  QObject::connect(dialog, &QFileDialog::rejected, [once] { once(std::nullopt); });
  // open() shows the dialog without blocking; the answer arrives later through the two signals
  // above.
  dialog->open();
}

}  // namespace

void PictureReaderDelegate::imagePickerControllerDidCancel(PictureReaderController& reader) {
  // The default answer to a cancel closes the reader with animation; a delegate can override it.
  reader.dismiss(true);
}

void set_picture_chooser(PictureChooser chooser) {
  std::lock_guard lock(g_chooser_mutex);
  g_chooser = std::move(chooser);
}

void PictureReaderController::init_views() {
  ui::ViewController::init_views();
  view()->set_background_color(ui::Color::black());
}

void PictureReaderController::view_did_appear(bool animated) {
  ui::ViewController::view_did_appear(animated);
  // If the page appears again, it must not open a second chooser.
  if (asked_) return;
  asked_ = true;
  PictureChooser chooser;
  {
    std::lock_guard lock(g_chooser_mutex);
    // The chooser is read under the lock and copied, so a test that swaps in another chooser
    // during the call does not change this request.
    chooser = g_chooser ? g_chooser : PictureChooser(file_dialog);
  }
  std::weak_ptr<ui::ViewController> self = weak_from_this();
  chooser(folder.empty() ? album_folder() : folder, [self](std::optional<std::string> path) {
    auto page = self.lock();
    // A page that is gone locks to null, and null casts to null, so the check below covers both.
    auto* reader = static_cast<PictureReaderController*>(page.get());
    if (!reader) return;
    if (!path) {
      if (reader->readerDelegate) reader->readerDelegate->imagePickerControllerDidCancel(*reader);
      return;
    }
    reader->readPicture(*path);
  });
}

void PictureReaderController::readPicture(const std::string& path) {
  std::vector<Symbol> symbols;
  // A missing or unreadable file leaves symbols empty and is reported the same way as a picture
  // without a code.
  if (auto grey = grey_from_file(path)) symbols = scanner_.scan(*grey);
  std::weak_ptr<ui::ViewController> self = weak_from_this();
  // The scan runs on the calling thread; only the delegate call is deferred to the main queue.
  platform::main_queue_async([self, symbols = std::move(symbols)] {
    auto page = self.lock();
    auto* reader = static_cast<PictureReaderController*>(page.get());
    if (!reader || !reader->readerDelegate) return;
    if (symbols.empty())
      reader->readerDelegate->readerControllerDidFailToRead(*reader, false);
    else
      reader->readerDelegate->imagePickerControllerDidFinishPickingMediaWithInfo(
          *reader, PickedInfo{{kReaderControllerResults, symbols}});
  });
}

// ---- tests --------------------------------------------------------------------------

FakePictureChooser::FakePictureChooser() {
  // Each request's done is stored in arrival order; the folder is ignored.
  set_picture_chooser([this](const std::string&, std::function<void(std::optional<std::string>)> done) {
    pending_.push_back(std::move(done));
  });
}

FakePictureChooser::~FakePictureChooser() { set_picture_chooser(nullptr); }

bool FakePictureChooser::choose(const std::string& path) {
  // Requests are answered oldest first. answered_ lets requests() still count the ones already
  // answered.
  if (pending_.empty()) return false;
  auto done = std::move(pending_.front());
  pending_.erase(pending_.begin());
  ++answered_;
  done(path);
  return true;
}

bool FakePictureChooser::cancel() {
  if (pending_.empty()) return false;
  auto done = std::move(pending_.front());
  pending_.erase(pending_.begin());
  ++answered_;
  done(std::nullopt);
  return true;
}

}  // namespace pelora::media
