// A picture stretched to another size the way a button or panel background
// must be: its corners (the cap insets, in points of the picture) keep their
// size, its edges stretch along their length and its middle both ways, so
// rounded corners stay round whatever the aspect of the target.
#pragma once

#include "platform/ui/view/geometry.h"
#include "platform/ui/view/image.h"

namespace pelora::ui {

// `image` drawn at `size` points with its `caps` kept; caps larger than
// half the target shrink to fit it, and caps that would meet in the picture
// leave a pixel between them to fill the middle. An empty image stays empty.
Image stretched_keeping_caps(const Image& image, EdgeInsets caps, Size size);

}  // namespace pelora::ui
