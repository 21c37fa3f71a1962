// The drawings built into the program (a table the build writes).
#pragma once

#include <cstddef>

namespace pelora::media {

struct IconEntry {
  const char* name;
  const char* svg;
};
extern const IconEntry kIcons[];
extern const size_t kIconCount;

}  // namespace pelora::media
