// Pages by scene identifier, in place of storyboards: each storyboard name
// holds factories by identifier. Asking for a scene a storyboard does not
// hold logs the miss and answers nothing; which storyboard to ask is the
// app's table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/screens/view_controller.h"

namespace pelora::ui {

class SceneRegistry {
 public:
  using Factory = std::function<std::shared_ptr<ViewController>()>;
  static void add(const std::string& storyboard, const std::string& identifier, Factory make);
  static bool has(const std::string& storyboard, const std::string& identifier);
  static std::shared_ptr<ViewController> instantiate(const std::string& storyboard, const std::string& identifier);
  static void clear();
};

}  // namespace pelora::ui
