// The end of a mail or text-message composer as every page that sends files
// shows it: a console line and a toast for the result, then the composer
// leaves the page that presented it.
#pragma once

#include <memory>

#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::app {

void finishMailCompose(ui::MailComposeResult result, const std::weak_ptr<ui::ViewController>& presenter);
void finishMessageCompose(ui::MessageComposeResult result, const std::weak_ptr<ui::ViewController>& presenter);

}  // namespace pelora::app
