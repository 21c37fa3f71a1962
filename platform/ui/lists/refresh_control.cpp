/*
 * A pull-to-refresh strip added as a subview of a ScrollView, which keeps a raw pointer to it in
 * header_refresh_ or footer_refresh_. The scroll view calls scrolled() on each offset change and
 * released() when a drag ends. scrolled() places the strip above the content or below its end and
 * derives Idle, Pulling or Ready from how far past the edge the view is pulled. Released in Ready,
 * it starts refreshing, and extra rest space keeps the strip open until end_refreshing(). Each of
 * the two objects clears the other's pointer in its destructor.
 */
#include "platform/ui/lists/refresh_control.h"

#include <algorithm>

namespace pelora::ui {

std::shared_ptr<RefreshControl> RefreshControl::attach(ScrollView& sv, Edge edge, std::function<void()> on_refresh) {
  auto rc = std::make_shared<RefreshControl>(sv, edge, std::move(on_refresh));
  sv.add_subview(rc);
  (edge == Edge::Header ? sv.header_refresh_ : sv.footer_refresh_) = rc.get();
  // Places the strip and sets its first state at once.
  rc->scrolled();
  return rc;
}

RefreshControl::RefreshControl(ScrollView& sv, Edge edge, std::function<void()> on_refresh)
    : View(Rect(0, 0, sv.bounds().width(), kHeight)), sv_(&sv), edge_(edge), on_refresh_(std::move(on_refresh)) {
  if (edge == Edge::Footer) {
    pull_ = "上拉可以加载更多数据";
    release_ = "松开立即加载更多数据";
    refreshing_text_ = "正在加载数据...";
  }
  label_ = std::make_shared<Label>(bounds());
  label_->set_alignment(TextAlignment::Center);
  label_->set_font(Font::system(13));
  label_->set_text_color(Color::gray());
  add_subview(label_);
  set_user_interaction_enabled(false);
}

RefreshControl::~RefreshControl() {
  if (!sv_) return;
  if (sv_->header_refresh_ == this) sv_->header_refresh_ = nullptr;
  if (sv_->footer_refresh_ == this) sv_->footer_refresh_ = nullptr;
}

void RefreshControl::set_texts(const std::string& pull, const std::string& release, const std::string& refreshing) {
  pull_ = pull;
  release_ = release;
  refreshing_text_ = refreshing;
  set_state(state_);
}

double RefreshControl::pulled() const {
  if (!sv_) return 0;
  Point o = sv_->content_offset();
  // For a header, the pull is how far the offset is above its resting top: offset -74 with a top
  // inset of 20 gives 54, exactly kHeight.
  if (edge_ == Edge::Header) return -sv_->content_inset().top - o.y;
  // For a footer, the pull is measured from the end of the content, or from the view's height when
  // the content is shorter, so a short list still pulls from its bottom.
  double bottom = std::max(sv_->content_size().height, sv_->bounds().height()) + sv_->content_inset().bottom;
  return o.y + sv_->bounds().height() - bottom;
}

void RefreshControl::scrolled() {
  if (!sv_) return;
  const double w = sv_->bounds().width();
  if (edge_ == Edge::Header) set_frame(Rect(0, -kHeight, w, kHeight));
  else set_frame(Rect(0, std::max(sv_->content_size().height, sv_->bounds().height()), w, kHeight));
  label_->set_frame(bounds());
  if (state_ == State::Refreshing) return;
  double p = pulled();
  // Ready needs a pull of at least kHeight while the finger is still dragging; any smaller pull
  // past the edge is Pulling.
  set_state(p <= 0 ? State::Idle : (p >= kHeight && sv_->dragging()) ? State::Ready : State::Pulling);
}

bool RefreshControl::released() {
  if (state_ != State::Ready) return false;
  begin_refreshing();
  return true;
}

void RefreshControl::begin_refreshing() {
  if (!sv_ || state_ == State::Refreshing) return;
  set_state(State::Refreshing);
  if (edge_ == Edge::Header) sv_->rest_extra_top_ = kHeight;
  else sv_->rest_extra_bottom_ = kHeight;
  if (on_refresh_) on_refresh_();
}

void RefreshControl::end_refreshing() {
  if (!sv_ || state_ != State::Refreshing) return;
  if (edge_ == Edge::Header) sv_->rest_extra_top_ = 0;
  else sv_->rest_extra_bottom_ = 0;
  set_state(State::Idle);
  Point o = sv_->content_offset();
  Point lo = sv_->min_offset(), hi = sv_->max_offset();
  // Animates back into the offset range, which no longer includes the extra rest space.
  sv_->set_content_offset(Point{o.x, std::clamp(o.y, lo.y, hi.y)}, true);
}

void RefreshControl::set_state(State s) {
  state_ = s;
  // Idle and Pulling both show the pull text.
  label_->set_text(s == State::Refreshing ? refreshing_text_ : s == State::Ready ? release_ : pull_);
}

}  // namespace pelora::ui
