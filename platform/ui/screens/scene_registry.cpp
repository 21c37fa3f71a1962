/*
 * Keeps page factories in a static two-level map, keyed by storyboard name and then scene
 * identifier. instantiate looks up both levels and calls the factory, or logs the miss to stderr
 * and returns nullptr.
 */
#include "platform/ui/screens/scene_registry.h"

#include <cstdio>
#include <map>

namespace pelora::ui {
namespace {
std::map<std::string, std::map<std::string, SceneRegistry::Factory>>& scenes() {
  static std::map<std::string, std::map<std::string, SceneRegistry::Factory>> s;
  return s;
}
}  // namespace

void SceneRegistry::add(const std::string& storyboard, const std::string& identifier, Factory make) {
  // A second add for the same pair replaces the earlier factory.
  scenes()[storyboard][identifier] = std::move(make);
}

bool SceneRegistry::has(const std::string& storyboard, const std::string& identifier) {
  auto it = scenes().find(storyboard);
  return it != scenes().end() && it->second.count(identifier) > 0;
}

std::shared_ptr<ViewController> SceneRegistry::instantiate(const std::string& storyboard, const std::string& identifier) {
  auto it = scenes().find(storyboard);
  if (it != scenes().end()) {
    auto f = it->second.find(identifier);
    // A registered but empty factory counts as a miss.
    if (f != it->second.end() && f->second) return f->second();
  }
  std::fprintf(stderr, "scene \"%s\" is not in storyboard \"%s\"\n", identifier.c_str(), storyboard.c_str());
  return nullptr;
}

void SceneRegistry::clear() { scenes().clear(); }

}  // namespace pelora::ui
