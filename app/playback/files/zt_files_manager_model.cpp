/*
 * Keeps the model of the saved files page: a scan of the Save folder for .jpg and .mp4 files,
 * sorted newest first. Two cached groupings are kept, by day text and by picture or video, and
 * both are rebuilt only through regroup. Removal, export to the photo album and sharing by mail or
 * message work on lists of those file records. The composers are held weakly, so the destructor
 * can detach itself as their delegate. The controller that shared is held weakly too, and is
 * dismissed when a mail composer reports back.
 */
#include "app/playback/files/zt_files_manager_model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/helpers/klor_mail_result.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/album/album.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  // A suffix longer than the text never matches.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  for (; i < text.size(); ++i) {
    // A byte counts as a new character unless it is a UTF-8 continuation byte (10xxxxxx). The loop
    // stops at the lead byte of character n + 1. For "ab中" with n = 2, it stops at index 2 and
    // keeps "ab"; n = 0 gives an empty text.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return text.substr(0, i);
}

void alert(const char* message) {
  std::make_shared<ui::AlertView>("", ui::localized(message), ui::localized("确定"))->show();
}

void logLine(const std::string& line) { PELORA_LOG_INFO("%s", line.c_str()); }

}  // namespace

std::string ZTFileBean::description() const {
  char buf[64];
  // The timestamp is printed with %f, six decimals.
  std::snprintf(buf, sizeof buf, "%f", creationTimestamp);
  return "path=>" + path + " | isVideo=>" + std::to_string(isVideo ? 1 : 0) + " | creationTimestamp=>" + buf +
         " | creationDate=>" + creationDate + " | size=>" + std::to_string(size);
}

std::string ZTDateOrderDataBean::description() const {
  std::string out = "date=>" + date + " | list=>(";
  // Every list entry after the first is preceded by a comma and a space.
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + list[i]->description();
  return out + ")";
}

ZTFilesManagerModel::ZTFilesManagerModel() {
  // The scan has to come before regroup, which builds the groupings from fileList_.
  loadLocalFileList();
  regroup();
}

ZTFilesManagerModel::~ZTFilesManagerModel() {
  // A composer still on screen must not report to a model that is gone.
  if (auto mail = mail_.lock()) mail->set_delegate(nullptr);
  if (auto message = message_.lock()) message->set_delegate(nullptr);
}

std::string ZTFilesManagerModel::saveFolder() { return KLORFileUtil::documentsPath() + "/" + "Save"; }
std::string ZTFilesManagerModel::thumbFolder() { return KLORFileUtil::cachesPath() + "/" + "Thumb"; }

std::string ZTFilesManagerModel::thumbPathWithFileName(const std::string& fileName) {
  return thumbFolder() + "/" + NSStringKLOR::fileNamePieceWithFileName(fileName) + ".jpg";
}

std::string ZTFilesManagerModel::stringDeleteChar(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Dashes and spaces are removed, and nothing else.
  for (char c : text)
    if (c != '-' && c != ' ') out.push_back(c);
  return out;
}

std::string ZTFilesManagerModel::attachmentName(const ZTFileBean& bean) {
  // A file of a sub-folder is named by its own name: an attachment's name
  // is a file name, never a path.
  const std::string name = bean.fileName.substr(bean.fileName.rfind('/') + 1);
  // The name is cut to 14 characters after stripping, not 14 bytes, so a multi-byte character is
  // never split.
  return firstCharacters(stringDeleteChar(name), 14) + (bean.isVideo ? ".mp4" : ".jpg");
}

void ZTFilesManagerModel::loadLocalFileList() {
  ZTFileBeanList list;
  const std::string save = saveFolder();
  // The day text in the device's calendar, locale and time zone.
  platform::DateFormatter day("yyyy/MM/dd");
  // Names come relative to Save, sub-folders included, which is why fileName can hold a path.
  for (const std::string& name : platform::subpaths(save)) {
    const bool video = endsWith(name, ".mp4");
    if (!video && !endsWith(name, ".jpg")) continue;
    const std::string path = save + "/" + name;
    const auto attributes = platform::file_attributes(path);
    // Entries that cannot be read, directories whose names end in .jpg or .mp4, and unreadable
    // files are all skipped.
    if (!attributes || attributes->kind == platform::FileKind::directory || !attributes->readable) continue;
    auto bean = std::make_shared<ZTFileBean>();
    bean->fileName = name;
    bean->path = path;
    bean->isVideo = video;
    bean->thumbPath = thumbPathWithFileName(name);
    bean->creationTimestamp = attributes->creation_date;
    bean->creationDate = day.format(attributes->creation_date);
    bean->size = attributes->size;
    list.push_back(std::move(bean));
  }
  // Newest first; equal times keep the listing order (sorted by name).
  std::stable_sort(list.begin(), list.end(), [](const ZTFileBeanPtr& a, const ZTFileBeanPtr& b) {
    return a->creationTimestamp > b->creationTimestamp;
  });
  fileList_ = std::move(list);
}

void ZTFilesManagerModel::rescan() {
  loadLocalFileList();
  regroup();
}

void ZTFilesManagerModel::regroup() {
  // The flag is raised only for these two calls, so they rebuild their caches; afterwards both
  // getters return the cached groupings.
  reloadFileDataFlag = true;
  fileListByDateOrder();
  fileListByTypeOrder();
  reloadFileDataFlag = false;
}

ZTDateOrderList ZTFilesManagerModel::fileListByDateOrder() {
  // Without the flag, callers get the groups of the last regroup, even after fileList_ has
  // changed.
  if (!reloadFileDataFlag) return dateGroups_;
  ZTDateOrderList groups;
  for (const auto& bean : fileList_) {
    // A new group starts whenever the day text changes. This relies on the newest-first sort to
    // put files of one day next to each other.
    if (groups.empty() || groups.back()->date != bean->creationDate) {
      groups.push_back(std::make_shared<ZTDateOrderDataBean>());
      groups.back()->date = bean->creationDate;
    }
    groups.back()->list.push_back(bean);
  }
  dateGroups_ = std::move(groups);
  return dateGroups_;
}

std::shared_ptr<ZTFileTypeOrderDataBean> ZTFilesManagerModel::fileListByTypeOrder() {
  // The type lists are also built on the first call when none exist yet.
  if (!reloadFileDataFlag && typeLists_) return typeLists_;
  auto lists = std::make_shared<ZTFileTypeOrderDataBean>();
  for (const auto& bean : fileList_) (bean->isVideo ? lists->videoList : lists->pictureList).push_back(bean);
  typeLists_ = std::move(lists);
  return typeLists_;
}

bool ZTFilesManagerModel::removeFileList(const ZTFileBeanList& list) {
  bool all = true;
  for (const auto& bean : list) {
    std::error_code ec;
    // A file that is already missing makes remove return false, which counts as a failure. Its
    // record is still dropped from the list.
    const bool removed = std::filesystem::remove(bean->path, ec) && !ec;
    // By path: a viewer may hold a record of the file from before a rescan.
    fileList_.erase(std::remove_if(fileList_.begin(), fileList_.end(),
                                   [&](const ZTFileBeanPtr& b) { return b->path == bean->path; }),
                    fileList_.end());
    // A failure to remove the thumbnail is ignored and does not change the result.
    if (!bean->thumbPath.empty()) std::filesystem::remove(bean->thumbPath, ec);
    all = all && removed;
  }
  // The groupings are rebuilt once, after all the removals.
  regroup();
  return all;
}

bool ZTFilesManagerModel::isContainVideoWithList(const ZTFileBeanList& list) {
  return std::any_of(list.begin(), list.end(), [](const ZTFileBeanPtr& b) { return b->isVideo; });
}

bool ZTFilesManagerModel::exportFileList(const ZTFileBeanList& list, std::function<void(bool)> done) {
  // Each file reports to state once: videos and readable pictures when the album calls back,
  // unreadable pictures at once.
  auto state = KLORExportCount::start(list.size(), std::move(done));
  media::PhotoAlbum& album = media::PhotoAlbum::shared();
  for (const auto& bean : list) {
    if (bean->isVideo) {
      album.save_video(bean->path, [state](const std::string& error) {
        logLine(ui::localized(error.empty() ? "保存视频成功" : "保存视频失败"));
        state->finished(error.empty());
      });
      continue;
    }
    const ui::Image image = ui::Image::from_file(bean->path);
    if (image.empty()) {
      logLine(ui::localized("保存图片失败"));
      state->finished(false);
      continue;
    }
    album.save_image(image, [state](const std::string& error) {
      logLine(ui::localized(error.empty() ? "保存图片成功" : "保存图片失败"));
      state->finished(error.empty());
    });
  }
  KLORExportCount::handedOver(state);
  // The return value is always true; whether each save worked goes to state, not to the caller.
  return true;
}

void ZTFilesManagerModel::shareFileList(const ZTFileBeanList& list, unsigned platform, ui::ViewController& controller) {
  fileController_ = controller.weak_from_this();
  // Mail is used whenever the list holds a video, because the message path attaches only files
  // that decode as pictures.
  if (platform == kFileSharePlatformMail || isContainVideoWithList(list))
    showMailPickerWithController(controller, list);
  else
    showSMSPickerWithController(controller, list);
}

void ZTFilesManagerModel::showMailPickerWithController(ui::ViewController& controller, const ZTFileBeanList& list) {
  if (!ui::MailComposeViewController::can_send_mail()) {
    alert("用户没有设置邮件账户");
    return;
  }
  displayMailComposerSheetWithController(controller, list);
}

void ZTFilesManagerModel::displayMailComposerSheetWithController(ui::ViewController& controller,
                                                                 const ZTFileBeanList& list) {
  // The files go in as files: the mail is written from them piece by piece,
  // so a long recording never sits in memory whole. A file gone since the
  // scan is left out rather than sent empty.
  ZTFileBeanList present;
  for (const auto& bean : list) {
    std::error_code ec;
    // A file counts as present only if it is still a regular file and can be opened.
    if (std::filesystem::is_regular_file(bean->path, ec) && std::ifstream(bean->path, std::ios::binary))
      present.push_back(bean);
  }
  if (present.empty()) {
    KLORToast::showWithText(ui::localized("文件已不存在！"));
    return;
  }
  auto composer = ui::MailComposeViewController::create();
  composer->set_delegate(this);
  composer->set_subject(ui::localized("文件分享"));
  for (const auto& bean : present)
    composer->add_attachment_file(bean->path, bean->isVideo ? "video/mp4" : "image/jpeg", attachmentName(*bean));
  // Only a weak reference is kept; the destructor uses it to clear the delegate of a composer
  // still on screen.
  mail_ = composer;
  controller.present(composer, true);
}

void ZTFilesManagerModel::showSMSPickerWithController(ui::ViewController& controller, const ZTFileBeanList& list) {
  if (!ui::MessageComposeViewController::can_send_text()) {
    alert("设备不支持短信功能");
    return;
  }
  displaySMSComposerSheetWithController(controller, list);
}

void ZTFilesManagerModel::displaySMSComposerSheetWithController(ui::ViewController& controller,
                                                                const ZTFileBeanList& list) {
  std::vector<std::pair<const ZTFileBean*, ui::Image>> pictures;
  for (const auto& bean : list) {
    ui::Image image = ui::Image::from_file(bean->path);
    // Files that no longer decode are left out, and a toast appears only when none are left.
    if (!image.empty()) pictures.emplace_back(bean.get(), std::move(image));  // else gone since the scan
  }
  if (pictures.empty()) {
    KLORToast::showWithText(ui::localized("文件已不存在！"));
    return;
  }
  auto composer = ui::MessageComposeViewController::create();
  composer->set_delegate(this);
  for (const auto& [bean, image] : pictures) {
    // The smallest JPEG: messages carry little.
    const bool added = composer->add_attachment(media::encode_jpeg(image, 0.0), "image/jpg", attachmentName(*bean));
    logLine(ui::localized(added ? "添加照片成功" : "添加照片失败"));
  }
  message_ = composer;
  controller.present(composer, true);
}

void ZTFilesManagerModel::mail_compose_did_finish(ui::MailComposeViewController&, ui::MailComposeResult result,
                                                  const std::string&) {
  const MailResultTexts texts = mailResultTexts(result);
  logLine(texts.line);
  KLORToast::showWithText(ui::localized(texts.toast));
  // The controller that shared the files is asked to dismiss, if it is still alive.
  if (auto controller = fileController_.lock()) controller->dismiss(true);
}

void ZTFilesManagerModel::message_compose_did_finish(ui::MessageComposeViewController&,
                                                     ui::MessageComposeResult result) {
  finishMessageCompose(result, fileController_);
}

}  // namespace pelora::app
