// The reader of the snapshots (".jpg") and recordings (".mp4") the app keeps
// in "Save": it lists them newest first by their file-system creation date
// (never by name), groups them by day and by type, removes them with their
// thumbnails, hands them to the photo album and sends them by e-mail or
// text message through the composers, whose delegate it is.
//
// Each page that needs the files makes its own model; making one scans the
// folder at once. The scan and removeFileList may run on a background
// queue while the page waits; everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::app {

struct ZTFileBean {
  std::string fileName;  // relative to Save (with a sub-folder when there is one)
  std::string path;
  bool isVideo = false;
  std::string thumbPath;
  double creationTimestamp = 0;  // seconds since 1970
  std::string creationDate;      // "yyyy/MM/dd" in the device's calendar and zone
  int64_t size = 0;
  bool isSelected = false;  // the files screen's mark; memory only
  std::string description() const;
};
using ZTFileBeanPtr = std::shared_ptr<ZTFileBean>;
using ZTFileBeanList = std::vector<ZTFileBeanPtr>;

struct ZTDateOrderDataBean {
  std::string date;  // the day text its files share
  ZTFileBeanList list;
  std::string description() const;
};
using ZTDateOrderList = std::vector<std::shared_ptr<ZTDateOrderDataBean>>;

struct ZTFileTypeOrderDataBean {
  ZTFileBeanList videoList;
  ZTFileBeanList pictureList;
};

// Share platforms of shareFileList.
inline constexpr unsigned kFileSharePlatformMessage = 0;
inline constexpr unsigned kFileSharePlatformMail = 1;

class ZTFilesManagerModel : public ui::MailComposeDelegate, public ui::MessageComposeDelegate {
 public:
  // Scans Save and builds both groupings.
  ZTFilesManagerModel();
  ~ZTFilesManagerModel() override;
  ZTFilesManagerModel(const ZTFilesManagerModel&) = delete;
  ZTFilesManagerModel& operator=(const ZTFilesManagerModel&) = delete;

  // The folders: Documents/Save and Caches/Thumb.
  static std::string saveFolder();
  static std::string thumbFolder();

  void loadLocalFileList();
  // Scans again and regroups (after a removal that did not fully succeed).
  void rescan();
  const ZTFileBeanList& fileList() const { return fileList_; }
  // The last grouping, or a new one while regrouping.
  ZTDateOrderList fileListByDateOrder();
  std::shared_ptr<ZTFileTypeOrderDataBean> fileListByTypeOrder();
  bool reloadFileDataFlag = false;

  // Removes each file and its thumbnail and drops the beans from the lists
  // whatever happens; true when every file was removed.
  bool removeFileList(const ZTFileBeanList& list);
  // Hands each file to the photo album; `done` runs on the main queue once
  // every save has finished, with false when any failed. The model may be
  // gone by then. True: the files were handed over.
  bool exportFileList(const ZTFileBeanList& list, std::function<void(bool ok)> done = {});
  static bool isContainVideoWithList(const ZTFileBeanList& list);
  // E-mail when the platform is 1 or the list holds a video, else a text
  // message; the composer is presented on (and dismissed from) `controller`.
  void shareFileList(const ZTFileBeanList& list, unsigned platform, ui::ViewController& controller);
  void showMailPickerWithController(ui::ViewController& controller, const ZTFileBeanList& list);
  void displayMailComposerSheetWithController(ui::ViewController& controller, const ZTFileBeanList& list);
  void showSMSPickerWithController(ui::ViewController& controller, const ZTFileBeanList& list);
  void displaySMSComposerSheetWithController(ui::ViewController& controller, const ZTFileBeanList& list);

  static std::string thumbPathWithFileName(const std::string& fileName);
  // The text without any "-" or blank.
  static std::string stringDeleteChar(const std::string& text);
  // An attachment's name: the first 14 characters of the name without "-"
  // and blanks, then ".mp4" or ".jpg".
  static std::string attachmentName(const ZTFileBean& bean);

  void mail_compose_did_finish(ui::MailComposeViewController& composer, ui::MailComposeResult result,
                               const std::string& error) override;
  void message_compose_did_finish(ui::MessageComposeViewController& composer, ui::MessageComposeResult result) override;

 private:
  void regroup();

  ZTFileBeanList fileList_;
  ZTDateOrderList dateGroups_;
  std::shared_ptr<ZTFileTypeOrderDataBean> typeLists_;
  std::weak_ptr<ui::ViewController> fileController_;
  std::weak_ptr<ui::MailComposeViewController> mail_;
  std::weak_ptr<ui::MessageComposeViewController> message_;
};

}  // namespace pelora::app
