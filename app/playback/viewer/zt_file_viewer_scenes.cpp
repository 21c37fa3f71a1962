/*
 * Registers both file viewers in the scene registry, so each can be created by its identifier
 * under the storyboard that identifier maps to.
 */
#include "app/playback/viewer/zt_picture_view_controller.h"
#include "app/playback/viewer/zt_video_view_controller.h"
#include "platform/ui/screens/scene_registry.h"

namespace pelora::app {

void registerFileViewerScenes() {
  for (const char* id : {"ZTPictureViewController", "ZTVideoViewController"}) {
    // The factory captures its own string copy and picks the class by comparing it.
    const std::string scene = id;
    ui::SceneRegistry::add(ZTMultStoryboard::storyboardForIdentifier(scene), scene,
                           [scene]() -> std::shared_ptr<ui::ViewController> {
                             if (scene == "ZTVideoViewController") return std::make_shared<ZTVideoViewController>();
                             return std::make_shared<ZTPictureViewController>();
                           });
  }
}

}  // namespace pelora::app
