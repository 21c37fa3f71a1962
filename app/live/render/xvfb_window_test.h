// The fixture of the video views' OpenGL tests: a private Xvfb (Mesa's
// software rasteriser) started once per process before Qt, and a shown
// window for each test. Tests skip when the server cannot start.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/media/testing/xvfb.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app::testing {

class XvfbWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto* server = &media::testing::Xvfb::shared();
    ok_ = server->ok();
    if (ok_) ui::Application::ensure_headless();
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "Xvfb did not start";
    window_ = std::make_shared<ui::Window>(ui::Rect{0, 0, 800, 600});
    window_->set_root_view(std::make_shared<ui::View>());
    window_->make_key_and_visible();
  }

  static inline bool ok_ = false;
  std::shared_ptr<ui::Window> window_;
};

}  // namespace pelora::app::testing
