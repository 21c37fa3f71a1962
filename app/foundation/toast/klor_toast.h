// Toast and loading-indicator front-ends any code may call without a view.
// Calls made off the main thread are hopped to the main queue.
#pragma once

#include <string>

namespace pelora::app {

class KLORToast {
 public:
  static constexpr int kSeconds = 3;
  static void showWithText(const std::string& text);
  // Warnings and errors look like any other toast.
  static void showWarnWithText(const std::string& text);
  static void showErrorWithText(const std::string& text);
};

// One shared window-covering indicator; success and error states stay 1.0 s.
class KLORProgressHUD {
 public:
  static void showLoading();
  static void showLoadingWithMessage(const std::string& text);
  static void dismiss();
  static void dismissWithSuccessMessage(const std::string& text);
  static void dismissWithErrorMessage(const std::string& text);
};

}  // namespace pelora::app
