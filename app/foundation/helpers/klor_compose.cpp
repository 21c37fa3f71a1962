#include "app/foundation/helpers/klor_compose.h"

#include "app/foundation/toast/klor_toast.h"
#include "platform/runtime/log/log.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

void finish(const char* line, const char* text, const std::weak_ptr<ui::ViewController>& presenter) {
  PELORA_LOG_INFO("%s", line);
  KLORToast::showWithText(ui::localized(text));
  if (auto controller = presenter.lock()) controller->dismiss(true);
}

}  // namespace

void finishMailCompose(ui::MailComposeResult result, const std::weak_ptr<ui::ViewController>& presenter) {
  const char* line = "Result: Mail not sent";
  const char* text = "邮件未发送！";
  switch (result) {
    case ui::MailComposeResult::cancelled: line = "Result: Mail sending canceled", text = "取消发送！"; break;
    case ui::MailComposeResult::saved: line = "Result: Mail saved", text = "保存成功！"; break;
    case ui::MailComposeResult::sent: line = "Result: Mail sent", text = "发送成功！"; break;
    case ui::MailComposeResult::failed: line = "Result: Mail sending failed", text = "发送失败！"; break;
  }
  finish(line, text, presenter);
}

void finishMessageCompose(ui::MessageComposeResult result, const std::weak_ptr<ui::ViewController>& presenter) {
  const char* line = "Result: Mail not sent";
  const char* text = "短信未发送！";
  switch (result) {
    case ui::MessageComposeResult::cancelled: line = "Result: Mail sending canceled", text = "取消发送！"; break;
    case ui::MessageComposeResult::sent: line = "Result: Mail sent", text = "发送成功！"; break;
    case ui::MessageComposeResult::failed: line = "Result: Mail sending failed", text = "发送失败！"; break;
  }
  finish(line, text, presenter);
}

}  // namespace pelora::app
