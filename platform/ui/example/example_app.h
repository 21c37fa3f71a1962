// A small app built only from this layer's classes, in the shape the app's
// pages take: a side menu switching sections by scene identifier, a device
// list with a search field and a table, a detail page with a delete alert,
// and a live page with the paged grid of video windows. The tests drive it,
// the demo program shows it in a window and the benchmark times it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/screens/side_menu.h"
#include "platform/ui/view/window.h"

namespace pelora::ui::example {

// Tags the driver finds the example's views by.
enum Tag {
  kMenuButton = 100,
  kSearchField = 101,
  kDeviceTable = 102,
  kAddButton = 103,
  kDeleteButton = 104,
  kGrid = 105,
  kLayoutButton1 = 110,  // 110 + windows per page: 111, 114, 119, 126
  kMenuLive = 130,
  kMenuDevices = 131,
  kNameLabel = 140,
  kSelectedLabel = 141,
};

struct Model {
  std::vector<std::string> devices;
  int windows = 16;
  int selected_window = 0;
  int windows_per_page = 4;
};

// Registers the example's scenes ("Root"/"MenuViewController",
// "Device"/"DevicesManagerNavigationController", "Live"/"LiveNavigationController").
void register_scenes(std::shared_ptr<Model> model);
// The side-menu container with the device list as its content.
std::shared_ptr<SideMenuContainer> make_root();
// A window showing the example app (made key and visible).
std::shared_ptr<Window> open_window(std::shared_ptr<Model> model);

}  // namespace pelora::ui::example
