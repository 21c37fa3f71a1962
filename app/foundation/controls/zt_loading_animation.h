// The spinner a video window shows while it waits for pictures: the
// drawings "loading_1" to "loading_18", one turn a second, round and round.
// The live windows and the playback screen show the same one.
#pragma once

#include "platform/ui/controls/image_view.h"

namespace pelora::app {

// Gives `view` the spinner's drawings; it turns once started.
void setLoadingAnimation(ui::ImageView& view);

}  // namespace pelora::app
