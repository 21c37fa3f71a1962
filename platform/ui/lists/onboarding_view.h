// Introduction pages shown over a page: custom views side by side that the
// finger swipes through, with a skip button and a page control that can be
// hidden. Shown with a fade; skipping to the end fades it out, removes it
// and tells the delegate.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/page_control.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::ui {

class OnboardingView;

class OnboardingDelegate {
 public:
  virtual ~OnboardingDelegate() = default;
  virtual void did_finish(OnboardingView&) {}
  virtual void did_show_page(OnboardingView&, int page) {}
};

class OnboardingView : public View, private ScrollViewDelegate {
 public:
  OnboardingView(const Rect& frame, std::vector<std::shared_ptr<View>> pages);
  ~OnboardingView() override;
  void set_delegate(OnboardingDelegate* d) { delegate_ = d; }
  Button& skip_button() { return *skip_; }
  PageControl& page_control() { return *dots_; }
  ScrollView& scroll_view() { return *scroll_; }
  int current_page() const { return scroll_->current_page(); }
  int page_count() const { return static_cast<int>(pages_.size()); }
  // Adds itself to `parent` and fades in over `seconds`.
  void show_in(View& parent, double seconds);
  void skip_to_end();
  void scroll_to_page(int page, bool animated);
  static constexpr double kFadeOut = 0.3;

 protected:
  void layout_subviews() override;

 private:
  void did_end_decelerating(ScrollView&) override;
  void did_end_scrolling_animation(ScrollView&) override { did_end_decelerating(*scroll_); }
  void did_scroll(ScrollView&) override;
  std::vector<std::shared_ptr<View>> pages_;
  std::shared_ptr<ScrollView> scroll_;
  std::shared_ptr<Button> skip_;
  std::shared_ptr<PageControl> dots_;
  OnboardingDelegate* delegate_ = nullptr;
  bool finishing_ = false;
  int shown_page_ = 0;
};

}  // namespace pelora::ui
