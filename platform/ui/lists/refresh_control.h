// Pull to refresh on a scroll view: pulled down past the top (a header) or
// up past the bottom (a footer, to load more) it shows its pull text, past
// its height the release text, and let go there it refreshes (its action
// runs, the refreshing text shows and the view rests with it open) until
// end_refreshing().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls/label.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::ui {

class RefreshControl : public View {
 public:
  enum class Edge { Header, Footer };
  enum class State { Idle, Pulling, Ready, Refreshing };
  static constexpr double kHeight = 54;

  // Attaches itself to `sv` (which keeps it); `on_refresh` runs when a pull is released past the height.
  static std::shared_ptr<RefreshControl> attach(ScrollView& sv, Edge edge, std::function<void()> on_refresh);
  ~RefreshControl() override;

  void set_texts(const std::string& pull, const std::string& release, const std::string& refreshing);
  void begin_refreshing();
  void end_refreshing();
  State state() const { return state_; }
  bool refreshing() const { return state_ == State::Refreshing; }
  const std::string& shown_text() const { return label_->text(); }

  RefreshControl(ScrollView& sv, Edge edge, std::function<void()> on_refresh);

 private:
  friend class ScrollView;
  void scrolled();
  bool released();
  void set_state(State s);
  double pulled() const;
  ScrollView* sv_;  // cleared when the scroll view goes first
  Edge edge_;
  std::function<void()> on_refresh_;
  std::shared_ptr<Label> label_;
  std::string pull_ = "下拉可以刷新", release_ = "松开立即刷新", refreshing_text_ = "正在刷新...";
  State state_ = State::Idle;
};

}  // namespace pelora::ui
