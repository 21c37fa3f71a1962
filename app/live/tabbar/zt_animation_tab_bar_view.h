// A tool bar for the live page: a horizontally paged strip of six image
// buttons (snapshot, record, sound, enlarge, PTZ, stream) reporting taps to
// a listener. Enlarge, PTZ and stream exclude each other; pressing a button
// and dragging it sideways onto another swaps their places. The order lives
// in memory only. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/lists/scroll_view.h"
#include "platform/ui/view/view.h"

namespace pelora::platform {
class Timer;
}
namespace pelora::ui {
class GestureRecognizer;
}

namespace pelora::app {

// Every operation is optional: the bar only calls what a listener overrides.
class ZTAnimationTabBarViewDelegate {
 public:
  virtual ~ZTAnimationTabBarViewDelegate() = default;
  virtual void onCameraButtonClickWithSelected(bool selected) {}
  virtual void onVideoButtonClickWithButton(ui::Button& button) {}
  virtual void onSoundButtonClickWithButton(ui::Button& button) {}
  virtual void onEnlargeButtonClickWithSelected(bool selected) {}
  virtual void onPTZButtonClickWithSelected(bool selected) {}
  virtual void onStreamSwitchButtonClickWithSelected(bool selected) {}
  virtual void onDimmingButtonClickWithSelected(bool selected) {}
};

class ZTAnimationTabBarView : public ui::View {
 public:
  enum Tag : int64_t {
    kSnapshot = 10000,
    kRecord = 10001,
    kSound = 10002,
    kEnlarge = 10003,
    kPTZ = 10004,
    kStream = 10005,
    // The live page's dimming button, outside the strip.
    kDimming = 10006,
  };
  static constexpr int kButtonCount = 6;
  static constexpr double kWobbleSeconds = 20;
  static constexpr double kWobbleRadians = 0.17453292519943295;
  static constexpr double kDragAnimationSeconds = 0.2;

  explicit ZTAnimationTabBarView(const ui::Rect& frame);
  ~ZTAnimationTabBarView() override;

  // Builds the strip for the frame: five slots per width (six in landscape).
  void initViewWithFrame(const ui::Rect& frame);
  // Re-lays the strip for a new frame or orientation, buttons in tag order.
  void refreshWithFrame(const ui::Rect& frame);
  // Deselects enlarge, PTZ and stream.
  void disSelectedButtons();
  // Deselects the strip's buttons with these tags (0 matches none).
  void buttonBeDisSelectedWithTag(int64_t tag1, int64_t tag2, int64_t tag3);
  // Selects the strip's button with the tag, with the selection background.
  void bgColorBeGrayWithTag(int64_t tag);
  // Rotates every button by ±10° for 20 s, then straightens them (wobble).
  void startAnimation();
  void wobble();

  // A tap on a button of the strip, or on the page's dimming button.
  void btnClick(ui::Button& sender);
  // The steps of a press-and-drag on a button of the strip.
  void buttonLongPressed(ui::GestureRecognizer& recognizer);

  std::shared_ptr<ui::ScrollView> scrollView;
  // The six buttons in on-screen order, left to right.
  std::vector<std::shared_ptr<ui::Button>> itemArray;
  std::vector<std::string> imageArray, selectedImageArray;
  std::weak_ptr<ZTAnimationTabBarViewDelegate> delegate;
  bool isLandScreen = false;
  // Where the drag began, in the pressed button's coordinates.
  ui::Point startPoint;
  // The pressed button's home centre, moved by each swap.
  ui::Point originPoint;
  // The last drag step ended over another button and swapped with it.
  bool contain = false;

 private:
  ui::Button* stripButton(int64_t tag) const;
  static void markSelected(ui::Button& button);
  bool wobbleSign_ = false;
  std::shared_ptr<platform::Timer> wobbleLater_;
};

}  // namespace pelora::app
