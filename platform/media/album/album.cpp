/*
 * Saves pictures and videos into an album folder on a background queue and reports each outcome on
 * the main queue. save_image encodes the picture to JPEG, and save_video copies the file's bytes.
 * Both go through save_into, which creates the folder, claims an unused name with claim_file,
 * writes and syncs, and removes the file again on error. shared() returns the album passed to
 * install(), or else a desktop album made once for the process. FakePhotoAlbum only records saves
 * and runs a completion when finish() is called for it.
 */
#include "platform/media/album/album.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/media/image/image_io.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"

namespace pelora::media {

namespace {

// Atomic because install() and shared() may run on different threads; null means shared() falls
// back to the desktop album.
std::atomic<PhotoAlbum*> g_installed{nullptr};

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The file name part before the last dot, of a path's last component.
std::string stem_of(const std::string& path) {
  const std::filesystem::path p(path);
  return p.stem().string();
}

// Creates a file of the folder no one has yet, from `stem` and `ext`
// ("name.jpg", "name 2.jpg", ...), and returns it open for writing.
int claim_file(const std::string& folder, const std::string& stem, const std::string& ext, std::string* path) {
  // For stem "clip" and ext ".mp4" this tries "clip.mp4", then "clip 2.mp4", "clip 3.mp4" and so
  // on up to 9999. O_EXCL makes the existence check and the creation one step, so two concurrent
  // saves cannot claim the same name.
  for (int n = 1; n < 10000; ++n) {
    *path = folder + "/" + stem + (n == 1 ? "" : " " + std::to_string(n)) + ext;
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name moves on to the next number; any other error, such as a read-only folder,
    // ends the search with -1 and that errno.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // All 9999 names are taken: errno is set so the caller's errno_text still gives a meaningful
  // reason.
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // write may accept fewer bytes than asked, so the loop advances past what was written. EINTR
    // retries, and a zero-byte write counts as failure so the loop cannot spin.
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes the bytes `produce` hands over into a new file of the album;
// returns the error text, empty on success. A file left half written is removed.
template <class Produce>
std::string save_into(const std::string& folder, const std::string& stem, const std::string& ext, Produce produce) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the album folder " + folder + ": " + ec.message();
  std::string path;
  const int fd = claim_file(folder, stem, ext, &path);
  if (fd < 0) return errno_text("cannot create a file in " + folder);
  // produce writes through the open descriptor and returns its error text; save_into closes the
  // descriptor itself afterwards.
  std::string error = produce(fd);
  // fsync makes a reported success mean the bytes reached the disk; a failed sync counts as a
  // failed save.
  if (error.empty() && fsync(fd) != 0) error = errno_text("cannot write " + path);
  close(fd);
  // claim_file only opens files it created, so removing the file here touches no earlier file of
  // the album.
  if (!error.empty()) unlink(path.c_str());
  return error;
}

// The completion is optional. Posting it makes callers hear back on the main thread, whichever
// worker ran the save.
void report(AlbumCompletion done, std::string error) {
  if (!done) return;
  platform::main_queue_async([done = std::move(done), error = std::move(error)] { done(error); });
}

}  // namespace

PhotoAlbum& PhotoAlbum::shared() {
  if (PhotoAlbum* a = g_installed.load()) return *a;
  static DesktopPhotoAlbum* desktop = new DesktopPhotoAlbum;  // lives as long as the process
  return *desktop;
}

void PhotoAlbum::install(PhotoAlbum* album) { g_installed.store(album); }

std::string album_folder() {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Falls back to HOME/Pictures when the platform reports no pictures location.
  if (pictures.isEmpty()) pictures = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/Pictures";
  QString app = QCoreApplication::applicationName();
  if (app.isEmpty()) app = "Pelora";
  return (pictures + "/" + app).toStdString();
}

DesktopPhotoAlbum::DesktopPhotoAlbum(std::string folder) : folder_(folder.empty() ? album_folder() : std::move(folder)) {}

void DesktopPhotoAlbum::save_image(const ui::Image& image, AlbumCompletion done) {
  const std::string source = image.source();
  // A source containing a slash keeps its stem, so "/x/photo.png" is saved as "photo.jpg". A
  // picture made in memory, with no such source, is saved as "IMG.jpg".
  const std::string stem = source.find('/') != std::string::npos ? stem_of(source) : "IMG";
  // The folder and the picture are captured by value, so the task never reaches back into this
  // album after the call returns.
  platform::global_queue()->async([folder = folder_, image, stem, done = std::move(done)]() mutable {
    std::string error;
    const std::vector<uint8_t> jpeg = encode_jpeg(image, 1.0);
    // An empty encoding result is reported as an error instead of saving an empty file.
    if (jpeg.empty())
      error = "the picture is empty";
    else
      error = save_into(folder, stem.empty() ? "IMG" : stem, ".jpg", [&](int fd) {
        return write_all(fd, jpeg.data(), jpeg.size()) ? std::string() : errno_text("cannot write the picture");
      });
    report(std::move(done), std::move(error));
  });
}

void DesktopPhotoAlbum::save_video(const std::string& path, AlbumCompletion done) {
  platform::global_queue()->async([folder = folder_, path, done = std::move(done)]() mutable {
    std::string error;
    // The source is opened before a name is claimed, so a missing source leaves nothing in the
    // album.
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0)
      error = errno_text("cannot read " + path);
    else if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
      error = "not a video file: " + path;
    else {
      const std::filesystem::path p(path);
      // The extension keeps its dot, for example ".mp4"; a source without an extension is copied
      // without one.
      error = save_into(folder, p.stem().string(), p.extension().string(), [&](int out) -> std::string {
        uint8_t buf[1 << 16];
        for (;;) {
          const ssize_t n = read(in, buf, sizeof buf);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return errno_text("cannot read " + path);
          // End of file with no error: the empty text reports success.
          if (n == 0) return {};
          if (!write_all(out, buf, static_cast<size_t>(n))) return errno_text("cannot write the video");
        }
      });
    }
    // The source stays open until save_into has finished, because the copy lambda reads from it.
    if (in >= 0) close(in);
    report(std::move(done), std::move(error));
  });
}

void FakePhotoAlbum::save_image(const ui::Image& image, AlbumCompletion done) {
  saves_.push_back(Save{false, image.source(), image, std::move(done), false});
}

void FakePhotoAlbum::save_video(const std::string& path, AlbumCompletion done) {
  saves_.push_back(Save{true, path, ui::Image(), std::move(done), false});
}

// The completion is moved out before it runs, so it runs at most once. It runs synchronously on
// the caller's thread.
bool FakePhotoAlbum::finish(size_t index, const std::string& error) {
  if (index >= saves_.size() || saves_[index].finished) return false;
  saves_[index].finished = true;
  AlbumCompletion done = std::move(saves_[index].done);
  if (done) done(error);
  return true;
}

}  // namespace pelora::media
