/*
 * Forwards each KLOR toast to WToast with a three-second duration, and warnings and errors take
 * the same path. Each loading-indicator call is wrapped in runOnMainThread. It runs inline on the
 * main thread and is posted to the main queue from any other thread.
 */
#include "app/foundation/toast/klor_toast.h"

#include <functional>

#include "app/foundation/toast/w_toast.h"
#include "platform/ui/controls/progress_hud.h"

namespace pelora::app {
void KLORToast::showWithText(const std::string& text) { WToast::showWithTextDuration(text, kSeconds); }
void KLORToast::showWarnWithText(const std::string& text) { showWithText(text); }
void KLORToast::showErrorWithText(const std::string& text) { showWithText(text); }

void KLORProgressHUD::showLoading() { runOnMainThread([] { ui::ProgressHud::show_loading(); }); }
void KLORProgressHUD::showLoadingWithMessage(const std::string& text) {
  // The text is captured by value because the block may run after the caller's string is gone.
  runOnMainThread([text] { ui::ProgressHud::show_loading(text); });
}
void KLORProgressHUD::dismiss() { runOnMainThread([] { ui::ProgressHud::dismiss(); }); }
void KLORProgressHUD::dismissWithSuccessMessage(const std::string& text) {
  runOnMainThread([text] { ui::ProgressHud::dismiss_with_success(text); });
}
void KLORProgressHUD::dismissWithErrorMessage(const std::string& text) {
  runOnMainThread([text] { ui::ProgressHud::dismiss_with_error(text); });
}

}  // namespace pelora::app
