// Snapshots: one I420 picture (w*h bytes of Y, then (w/2)*(h/2) of U, then
// as many of V) compressed with libjpeg from its raw 4:2:0 planes, without a
// colour conversion, and written to a file. Reentrant: all state is local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
// 1 written; -1 when the picture cannot be compressed or the file cannot be
// created or written.
int32_t vexo_write_JPEG_file(const char* path, const uint8_t* data, int32_t quality, int32_t w, int32_t h);
}

namespace pelora::app {

// The compression alone: the JPEG bytes, or empty when libjpeg refused the
// picture. `groups` (when given) gets the number of 16-row groups fed.
std::vector<uint8_t> vexoCompressI420(const uint8_t* data, int32_t quality, int32_t w, int32_t h,
                                      int* groups = nullptr);

}  // namespace pelora::app
