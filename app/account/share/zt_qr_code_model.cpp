/*
 * Keeps the share QR codes' files on the phone and the paths that share them. Each code's picture
 * is <qrid>.png and its card is a JPEG named by its creation time in seconds, both in a
 * QRCodeImage folder under the documents path. It lists the store's rows newest first, writes
 * cards, saves cards to the photo album with a completion count, removes files and rows, and
 * presents mail or message composers. It acts as the composers' delegate and passes their result
 * to the finish helpers along with the page it holds weakly.
 */
#include "app/account/share/zt_qr_code_model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

#include "app/foundation/dates/zt_date.h"
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/toast/klor_toast.h"
#include "platform/media/album/album.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/data/atomic_file.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

constexpr const char* kFolder = "QRCodeImage";

// Returns nullopt when the file cannot be opened, fails mid-read or is empty, so callers treat an
// empty file as missing.
std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || data.empty()) return std::nullopt;
  return data;
}

// The alert has a single OK button and no action.
void alert(const char* message) {
  std::make_shared<ui::AlertView>("", ui::localized(message), ui::localized("确定"))->show();
}

// %f writes six decimals: 90.5 seconds gives "90.500000.jpg". An unparsable date gives 0 and
// "0.000000.jpg", so every such code shares one card file.
std::string secondsName(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f.jpg", seconds);
  return buf;
}

}  // namespace

// dao may be null; dao() then falls back to the shared store.
ZTQRCodeModel::ZTQRCodeModel(ZTQRCodeDao* dao) : dao_(dao) {}

ZTQRCodeModel::~ZTQRCodeModel() {
  // A composer still on screen must not report to a store that is gone.
  if (auto mail = mail_.lock()) mail->set_delegate(nullptr);
  if (auto message = message_.lock()) message->set_delegate(nullptr);
}

ZTQRCodeDao& ZTQRCodeModel::dao() const { return dao_ ? *dao_ : ZTQRCodeDao::sharedInstance(); }

std::string ZTQRCodeModel::folderPath() { return KLORFileUtil::documentsPath() + "/" + kFolder; }

std::string ZTQRCodeModel::qrImagePathWithQrid(const std::string& qrid) {
  // The id comes from the service: only one that is a plain name names a file.
  if (!isValidQRCodeId(qrid)) return "";
  return (std::filesystem::path(folderPath()) / (qrid + ".png")).string();
}

double ZTQRCodeModel::timestampFromDateString(const std::string& date) {
  // The sharing page writes the time in the Gregorian calendar whatever the
  // phone's own calendar, so it is read back in the same one.
  const std::optional<ZTDate> parsed = ZTPublicUtil::getDateWithGregorianDateString(date);
  // An unparsable or missing date reads as 0 seconds.
  return parsed ? parsed->timeIntervalSince1970() : 0;
}

std::string ZTQRCodeModel::filePathWithDateString(const std::string& date) {
  return (std::filesystem::path(folderPath()) / secondsName(timestampFromDateString(date))).string();
}

// The attachment is named exactly like the card file.
std::string ZTQRCodeModel::attachmentName(const ZTQRCodeBean& bean) {
  return secondsName(timestampFromDateString(bean.creationDate.value_or("")));
}

ZTQRCodeBeanList ZTQRCodeModel::listByDateOrder() {
  ZTQRCodeBeanList list;
  // Each row becomes a new shared record, so records from earlier calls are distinct objects.
  for (ZTQRCodeBean& row : dao().queryAllQRCode()) list.push_back(std::make_shared<ZTQRCodeBean>(std::move(row)));
  // Rows come in stored order; a stable sort keeps it among equal times.
  std::vector<std::pair<double, ZTQRCodeBeanPtr>> keyed;
  keyed.reserve(list.size());
  for (auto& bean : list) keyed.emplace_back(timestampFromDateString(bean->creationDate.value_or("")), bean);
  // Descending by time: newest first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  ZTQRCodeBeanList out;
  out.reserve(keyed.size());
  for (auto& [t, bean] : keyed) out.push_back(std::move(bean));
  return out;
}

// Returns false if encoding gives no bytes. A folder that cannot be made is ignored here and shows
// up as a failed write.
bool ZTQRCodeModel::saveDetailQRCodeImage(const ui::Image& image, const std::string& date) {
  const std::vector<uint8_t> jpeg = media::encode_jpeg(image, 1.0);
  if (jpeg.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(folderPath(), ec);
  // The atomic write replaces any earlier card of the same second in one step.
  return platform::atomic_write_file(filePathWithDateString(date), std::string(jpeg.begin(), jpeg.end()));
}

bool ZTQRCodeModel::exportImageList(const ZTQRCodeBeanList& list, std::function<void(bool)> done) {
  // Each record reports exactly once, either at once for a missing card or from the album's
  // callback, and done gets the overall result.
  auto state = KLORExportCount::start(list.size(), std::move(done));
  media::PhotoAlbum& album = media::PhotoAlbum::shared();
  for (const auto& bean : list) {
    const ui::Image image = ui::Image::from_file(filePathWithDateString(bean->creationDate.value_or("")));
    // A code without a card counts as not exported.
    if (image.empty()) {
      PELORA_LOG_INFO("%s", ui::localized("保存图片失败").c_str());
      state->finished(false);
      continue;
    }
    album.save_image(image, [state](const std::string& error) {
      PELORA_LOG_INFO("%s", ui::localized(error.empty() ? "保存图片成功" : "保存图片失败").c_str());
      state->finished(error.empty());
    });
  }
  KLORExportCount::handedOver(state);
  // Returns true whatever happens; the results reach done.
  return true;
}

bool ZTQRCodeModel::removeImageList(const ZTQRCodeBeanList& list) {
  // all stays true only if every record's picture file was found and removed.
  bool all = true;
  std::set<std::string> cards;
  for (const auto& bean : list) {
    const std::string png = qrImagePathWithQrid(bean->qrid.value_or(""));
    std::error_code ec;
    const bool removed = !png.empty() && std::filesystem::remove(png, ec) && !ec;
    // The row goes whether or not its picture could.
    dao().deleteQRCode(*bean);
    all = all && removed;
    cards.insert(filePathWithDateString(bean->creationDate.value_or("")));
  }
  // A card is named by its creation second: one a remaining code shares stays.
  for (const ZTQRCodeBean& left : dao().queryAllQRCode()) cards.erase(filePathWithDateString(left.creationDate.value_or("")));
  for (const std::string& card : cards) {
    std::error_code ec;
    std::filesystem::remove(card, ec);
  }
  return all;
}

// The page is held weakly for the finish helpers; any platform other than mail opens the message
// composer.
void ZTQRCodeModel::shareImageList(const ZTQRCodeBeanList& list, unsigned platform, ui::ViewController& controller) {
  controller_ = controller.weak_from_this();
  if (platform == kQRCodeSharePlatformMail)
    showMailPickerWithController(controller, list);
  else
    showSMSPickerWithController(controller, list);
}

void ZTQRCodeModel::showMailPickerWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list) {
  // Without a mail account the user gets an alert and no composer opens.
  if (!ui::MailComposeViewController::can_send_mail()) {
    alert("用户没有设置邮件账户");
    return;
  }
  displayMailComposerSheetWithController(controller, list);
}

void ZTQRCodeModel::showSMSPickerWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list) {
  // Without text messaging the user gets an alert and no composer opens.
  if (!ui::MessageComposeViewController::can_send_text()) {
    alert("设备不支持短信功能");
    return;
  }
  displaySMSComposerSheetWithController(controller, list);
}

void ZTQRCodeModel::displayMailComposerSheetWithController(ui::ViewController& controller,
                                                           const ZTQRCodeBeanList& list) {
  auto composer = ui::MailComposeViewController::create();
  // The model is the delegate; the destructor clears this if the composer outlives it.
  composer->set_delegate(this);
  composer->set_subject(ui::localized("文件分享"));
  for (const auto& bean : list) {
    // A code without a card is left out: no attachment is ever empty.
    auto data = readFile(filePathWithDateString(bean->creationDate.value_or("")));
    if (data) composer->add_attachment(std::move(*data), "image/jpeg", attachmentName(*bean));
  }
  // Held weakly so the destructor can detach the delegate while the composer is still shown.
  mail_ = composer;
  controller.present(composer, true);
}

void ZTQRCodeModel::displaySMSComposerSheetWithController(ui::ViewController& controller,
                                                          const ZTQRCodeBeanList& list) {
  auto composer = ui::MessageComposeViewController::create();
  composer->set_delegate(this);
  for (const auto& bean : list) {
    const ui::Image image = ui::Image::from_file(filePathWithDateString(bean->creationDate.value_or("")));
    if (image.empty()) continue;
    // The smallest JPEG: messages carry little.
    const bool added = composer->add_attachment(media::encode_jpeg(image, 0.0), "image/jpg", attachmentName(*bean));
    // Only a log line records each attachment's result; a failed attachment does not stop the
    // composer opening.
    PELORA_LOG_INFO("%s", ui::localized(added ? "添加照片成功" : "添加照片失败").c_str());
  }
  message_ = composer;
  controller.present(composer, true);
}

void ZTQRCodeModel::mail_compose_did_finish(ui::MailComposeViewController&, ui::MailComposeResult result,
                                            const std::string&) {
  // The result goes to the finish helper together with the page saved by shareImageList.
  finishMailCompose(result, controller_);
}

void ZTQRCodeModel::message_compose_did_finish(ui::MessageComposeViewController&, ui::MessageComposeResult result) {
  finishMessageCompose(result, controller_);
}

}  // namespace pelora::app
