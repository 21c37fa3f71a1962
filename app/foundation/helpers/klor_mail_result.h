// What the app logs and toasts when a mail composer it presented finishes.
#pragma once

#include "platform/ui/compose/composers.h"

namespace pelora::app {

struct MailResultTexts {
  const char* line;   // the log line
  const char* toast;  // the toast's text, before localisation
};

inline MailResultTexts mailResultTexts(ui::MailComposeResult result) {
  switch (result) {
    case ui::MailComposeResult::cancelled: return {"Result: Mail sending canceled", "取消发送！"};
    case ui::MailComposeResult::saved: return {"Result: Mail saved", "保存成功！"};
    case ui::MailComposeResult::sent: return {"Result: Mail sent", "发送成功！"};
    case ui::MailComposeResult::failed: return {"Result: Mail sending failed", "发送失败！"};
  }
  return {"Result: Mail not sent", "邮件未发送！"};
}

}  // namespace pelora::app
