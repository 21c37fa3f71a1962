// The picture reader: a page presented over the app that lets the user pick
// a picture from the album folder (a file dialog on the desktop) and reads
// the codes in it with its own scanner (ZBar's settings). The delegate hears
// the codes under "ZBarReaderControllerResults", that the picture held none,
// or that the user cancelled (by default the reader is dismissed). Every
// answer arrives on the main queue.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/scan/scanner.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::media {

inline constexpr const char* kReaderControllerResults = "ZBarReaderControllerResults";
using PickedInfo = std::map<std::string, std::vector<Symbol>>;

class PictureReaderController;

class PictureReaderDelegate {
 public:
  virtual ~PictureReaderDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(PictureReaderController& reader,
                                                                  const PickedInfo& info) = 0;
  // A picture without a code (or one that cannot be read).
  virtual void readerControllerDidFailToRead(PictureReaderController& reader, bool retry) = 0;
  virtual void imagePickerControllerDidCancel(PictureReaderController& reader);
};

// Where the picture comes from: a folder to start in, and the chosen file
// or nothing (cancelled) handed to `done` once, on the main thread.
using PictureChooser =
    std::function<void(const std::string& folder, std::function<void(std::optional<std::string>)> done)>;
// Tests: `chooser` serves every reader until set back to empty (the file dialog).
void set_picture_chooser(PictureChooser chooser);

class PictureReaderController : public ui::ViewController {
 public:
  enum class SourceType { PhotoLibrary, SavedPhotosAlbum };

  PictureReaderDelegate* readerDelegate = nullptr;
  // A help screen after a failed read; this reader has none to show.
  bool showsHelpOnFail = true;
  SourceType sourceType = SourceType::PhotoLibrary;
  // Where the chooser starts; empty: the album folder.
  std::string folder;

  ImageScanner& scanner() { return scanner_; }
  // Reads the picture at `path` as if the user had picked it.
  void readPicture(const std::string& path);

  void view_did_appear(bool animated) override;

 protected:
  void init_views() override;

 private:
  ImageScanner scanner_;
  bool asked_ = false;
};

// Records the pickers' requests; the test answers the newest one.
class FakePictureChooser {
 public:
  FakePictureChooser();
  ~FakePictureChooser();
  size_t requests() const { return pending_.size() + answered_; }
  bool waiting() const { return !pending_.empty(); }
  // Answers the oldest request waiting (false when none waits).
  bool choose(const std::string& path);
  bool cancel();

 private:
  std::vector<std::function<void(std::optional<std::string>)>> pending_;
  size_t answered_ = 0;
};

}  // namespace pelora::media
