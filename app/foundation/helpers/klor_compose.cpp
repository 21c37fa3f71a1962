/*
 * Implements the shared ends of the mail and text-message composers, the two share sheets, and the
 * export counter. Both composer ends go through finish, which logs a line, shows the localised
 * toast, and dismisses the presenting page if it still exists. An export counter is created with
 * start, gets one finished call per album answer, and gets one handedOver call after every item
 * has been passed to the album; done runs on the last of these calls.
 */
#include "app/foundation/helpers/klor_compose.h"
#include "app/foundation/helpers/klor_mail_result.h"

#include "app/foundation/toast/klor_toast.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

// The presenter is held weakly: if it is already gone, only the log line and the toast happen.
void finish(const char* line, const char* text, const std::weak_ptr<ui::ViewController>& presenter) {
  PELORA_LOG_INFO("%s", line);
  KLORToast::showWithText(ui::localized(text));
  if (auto controller = presenter.lock()) controller->dismiss(true);
}

}  // namespace

void finishMailCompose(ui::MailComposeResult result, const std::weak_ptr<ui::ViewController>& presenter) {
  const MailResultTexts texts = mailResultTexts(result);
  finish(texts.line, texts.toast, presenter);
}

void finishMessageCompose(ui::MessageComposeResult result, const std::weak_ptr<ui::ViewController>& presenter) {
  // These defaults apply to any result the switch does not list.
  const char* line = "Result: Mail not sent";
  const char* text = "短信未发送！";
  switch (result) {
    case ui::MessageComposeResult::cancelled: line = "Result: Mail sending canceled", text = "取消发送！"; break;
    case ui::MessageComposeResult::sent: line = "Result: Mail sent", text = "发送成功！"; break;
    case ui::MessageComposeResult::failed: line = "Result: Mail sending failed", text = "发送失败！"; break;
  }
  finish(line, text, presenter);
}

void presentPictureShareSheet(ui::ViewController& page, const ui::Image& picture, ui::ShareDelegate* delegate) {
  ui::ShareKit& kit = ui::ShareKit::shared();
  // These settings go on the shared kit; only the picture sheet sets them, and it does so each
  // time.
  kit.set_qq_title("");
  kit.set_image_message(ui::SharePlatform::qq, true);
  kit.set_image_message(ui::SharePlatform::wechat_session, true);
  kit.set_image_message(ui::SharePlatform::wechat_timeline, true);
  kit.set_email_title(ui::localized("文件分享"));
  ui::ShareRequest request;
  request.app_key = kit.app_key();
  request.text = ui::localized("文件分享");
  request.image = picture;
  request.platforms = {ui::SharePlatform::wechat_session, ui::SharePlatform::wechat_timeline, ui::SharePlatform::qq,
                       ui::SharePlatform::weibo,          ui::SharePlatform::sms,             ui::SharePlatform::email};
  kit.present_sheet(page, std::move(request), delegate);
}

void presentPicturesShareSheet(ui::ViewController& page, ui::ShareDelegate* delegate) {
  ui::ShareKit& kit = ui::ShareKit::shared();
  ui::ShareRequest request;
  request.app_key = kit.app_key();
  request.text = ui::localized("文件分享");
  request.platforms = {ui::SharePlatform::sms, ui::SharePlatform::email};
  kit.present_sheet(page, std::move(request), delegate);
}

// Counts one extra call for the hand-over. For example, with expected 3, done runs on the fourth
// call to finished, whether that last call is an answer or the hand-over.
std::shared_ptr<KLORExportCount> KLORExportCount::start(size_t expected, std::function<void(bool)> done) {
  auto count = std::make_shared<KLORExportCount>();
  count->waiting_ = expected + 1;  // + the hand-over itself
  count->done_ = std::move(done);
  return count;
}

void KLORExportCount::finished(bool success) {
  // Once any call reports failure, ok_ stays false.
  ok_ = ok_ && success;
  if (--waiting_ == 0 && done_) done_(ok_);
}

void KLORExportCount::handedOver(const std::shared_ptr<KLORExportCount>& count) {
  // Reported on the main queue, also when every answer came at once.
  platform::main_queue_async([count] { count->finished(true); });
}

}  // namespace pelora::app
