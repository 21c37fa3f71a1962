// The files page as the viewers' tests open it: "Save" under a fresh
// paths root, the files section and both viewers registered, the section
// shown in a window on the driven clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/playback/files/testing/files_fixture.h"
#include "app/playback/files/zt_files_manager_view_controller.h"
#include "app/playback/mp4/testing/mp4_clips.h"
#include "app/playback/viewer/zt_picture_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/runtime/files/file_attributes.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app::viewertest {

class FilesBeneath : public ::testing::Test {
 protected:
  FilesBeneath() {
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    registerFilesScenes();
    registerFileViewerScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
  }
  ~FilesBeneath() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    // A video page closing joins its port's threads, which sleep on the clock.
    mp4clips::withClockRunning(driver_.clock(), [&] {
      window_->set_hidden(true);
      ui::set_root_view_controller(*window_, nullptr);
      nav_.reset();
    });
    ui::Screen::set_orientation(ui::Orientation::Portrait);
    ui::SceneRegistry::clear();
    platform::clear_creation_date_overrides();
  }

  // Shows the files section and waits for its lists.
  ZTFilesManagerViewController& openFiles() {
    nav_ = std::dynamic_pointer_cast<ui::NavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("FilesManagerNavigationController"));
    EXPECT_NE(nav_, nullptr);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    files_ = dynamic_cast<ZTFilesManagerViewController*>(nav_->view_controllers().front().get());
    EXPECT_TRUE(pelora::testing::wait_until([&] {
      driver_.advance(20);
      return files_->loaded();
    }));
    driver_.advance(600);  // the loading indicator fades out
    return *files_;
  }

  // Taps a file's cell and waits for the viewer the files page pushes. A
  // tap a heavily loaded test machine let go by is tried again, and then
  // the selection the tap would make is made.
  template <class Viewer>
  Viewer* openFrom(ui::CollectionView& grid, ui::IndexPath item, const std::function<void(int64_t)>& wait) {
    for (int attempt = 0; attempt < 3 && nav_->top() == files_; ++attempt) {
      if (ui::View* cell = grid.cell_for_item(item); cell && attempt < 2)
        driver_.tap(cell);
      else
        files_->did_select_item(grid, item);
      wait(500);
    }
    return dynamic_cast<Viewer*>(nav_->top());
  }

  // Moves the clock `ms` one millisecond at a time, each step once the
  // play port's `parked` threads sleep on it (or a moment passed), running
  // the pages' timers between steps.
  void run(int64_t ms, int parked = 2) {
    for (int64_t i = 0; i < ms; ++i) {
      // The threads park within a few milliseconds; one that does not (it
      // just changed state) is not waited for long.
      const auto until = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::milliseconds(200));
      while (driver_.clock().sleepers() < parked && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      driver_.settle();
      driver_.clock().advance(1);
    }
    driver_.settle();
  }

  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  ZTFilesManagerViewController* files_ = nullptr;
};

}  // namespace pelora::app::viewertest
