// The app's images, drawn by us as SVG and built into the program. Each is
// rendered at the size asked (its own size by default) and the screen's scale.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/view/image.h"

namespace pelora::media {

// "name" or "name.png" (the extension and an "@2x" are ignored). Empty for a
// name without a drawing (the build refuses such names in the code).
ui::Image icon(const std::string& name, ui::Size points = {});
bool has_icon(const std::string& name);
std::vector<std::string> icon_names();

// Makes ui::Image::named answer with the drawings, rendered at the screen's
// scale on first use and kept in memory: the app's pictures need no folder
// it can write.
void serve_icon_images();

// Renders every drawing at the screen's scale into `dir` as the files
// ui::Image::named looks for, and points it there. False when a file
// cannot be written.
bool install_icon_images(const std::string& dir);

}  // namespace pelora::media
