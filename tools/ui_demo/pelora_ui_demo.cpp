// pelora-ui-demo: the UI layer's example app in a real window. Taps on the
// add button and text typed into the search field are printed, so a script
// driving the window (or a person) can see them arrive.
//
//   pelora-ui-demo [--seconds N] [--scale S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/runtime/loop/timer.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/example/example_app.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"

using namespace pelora::ui;

int main(int argc, char** argv) {
  double seconds = 0, scale = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--scale S]\n", argv[0]);
      return 2;
    }
  }
  Application app(argc, argv);
  Screen::configure(Size{320, 568}, scale);
  auto model = std::make_shared<example::Model>();
  for (int i = 1; i <= 24; ++i) model->devices.push_back("Camera " + std::to_string(i));
  auto window = example::open_window(model);
  if (auto* add = dynamic_cast<Button*>(window->view_with_tag(example::kAddButton)))
    add->add_target(ControlEvent::TouchUpInside, [model](Control&) {
      std::printf("tapped 添加: %zu devices\n", model->devices.size());
      std::fflush(stdout);
    });
  if (auto* field = dynamic_cast<TextField*>(window->view_with_tag(example::kSearchField)))
    field->add_target(ControlEvent::EditingChanged, [](Control& c) {
      std::printf("typed %s\n", static_cast<TextField&>(c).text().c_str());
      std::fflush(stdout);
    });
  std::printf("window open\n");
  std::fflush(stdout);
  std::shared_ptr<pelora::platform::Timer> stop;
  if (seconds > 0) stop = pelora::platform::perform_after(seconds, [] { Application::quit(0); });
  return app.run();
}
