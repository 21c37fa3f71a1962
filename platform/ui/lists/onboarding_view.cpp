/*
 * Full-screen intro pager. The pages sit side by side in a paging scroll view, and a
 * non-interactive page control and a skip button are laid over its bottom. The view is its own
 * scroll delegate: did_scroll keeps the dots in step during a swipe, and did_end_decelerating
 * reports each newly settled page once through shown_page_. show_in fades the view in; skip_to_end
 * fades it out, detaches it and calls did_finish.
 */
#include "platform/ui/lists/onboarding_view.h"

namespace pelora::ui {

OnboardingView::OnboardingView(const Rect& frame, std::vector<std::shared_ptr<View>> pages)
    : View(frame), pages_(std::move(pages)) {
  set_background_color(Color::black());
  scroll_ = std::make_shared<ScrollView>(bounds());
  scroll_->set_paging_enabled(true);
  scroll_->set_bounces(false);
  scroll_->set_delegate(this);
  for (auto& p : pages_) scroll_->add_subview(p);
  add_subview(scroll_);
  dots_ = std::make_shared<PageControl>();
  dots_->set_number_of_pages(page_count());
  dots_->set_user_interaction_enabled(false);
  add_subview(dots_);
  skip_ = std::make_shared<Button>();
  skip_->set_title("Skip");
  skip_->add_target(ControlEvent::TouchUpInside, [this](Control&) { skip_to_end(); });
  add_subview(skip_);
  layout_subviews();
}

// The scroll view keeps a raw delegate pointer back to this view, so it is cleared before this
// view goes away.
OnboardingView::~OnboardingView() { scroll_->set_delegate(nullptr); }

void OnboardingView::layout_subviews() {
  const Rect b = bounds();
  scroll_->set_frame(b);
  // Page i starts at x = i * width; in a 320-wide view page 2 starts at 640, and three pages make
  // the content 960 wide.
  for (int i = 0; i < page_count(); ++i) pages_[i]->set_frame(Rect(i * b.width(), 0, b.width(), b.height()));
  scroll_->set_content_size(Size{b.width() * page_count(), b.height()});
  dots_->set_frame(Rect(0, b.height() - 60, b.width(), 37));
  skip_->set_frame(Rect(b.width() - 90, b.height() - 60, 80, 37));
}

void OnboardingView::show_in(View& parent, double seconds) {
  set_frame(parent.bounds());
  parent.add_subview(shared_from_this());
  set_alpha(0);
  View::animate(seconds, [&] { set_alpha(1); });
  if (delegate_) delegate_->did_show_page(*this, 0);
}

void OnboardingView::skip_to_end() {
  if (finishing_) return;
  finishing_ = true;
  auto self = shared_from_this();
  // self keeps this view alive until the completion has run, even after remove_from_superview;
  // finishing_ turns repeated taps into no-ops.
  View::animate(kFadeOut, [&] { set_alpha(0); }, [self, this](bool) {
    remove_from_superview();
    if (delegate_) delegate_->did_finish(*this);
  });
}

void OnboardingView::scroll_to_page(int page, bool animated) {
  scroll_->set_content_offset(Point{page * bounds().width(), 0}, animated);
  // An unanimated jump gets no end-of-animation callback, so the page is reported here directly.
  if (!animated) did_end_decelerating(*scroll_);
}

void OnboardingView::did_scroll(ScrollView&) { dots_->set_current_page(scroll_->current_page()); }

void OnboardingView::did_end_decelerating(ScrollView&) {
  int page = scroll_->current_page();
  dots_->set_current_page(page);
  if (page != shown_page_) {
    shown_page_ = page;
    if (delegate_) delegate_->did_show_page(*this, page);
  }
}

}  // namespace pelora::ui
