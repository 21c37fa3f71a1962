// Inputs made of pieces: each "u16 little-endian length, bytes"; a length
// past the end takes what is left. Seeds stay easy to write and mutations
// keep the pieces apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelora::fuzz {

inline std::vector<std::string> pieces(const uint8_t* data, size_t size, size_t max_pieces = 64) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 2 <= size && out.size() < max_pieces) {
    size_t len = data[at] | (size_t(data[at + 1]) << 8);
    at += 2;
    if (len > size - at) len = size - at;
    out.emplace_back(reinterpret_cast<const char*>(data) + at, len);
    at += len;
  }
  return out;
}

}  // namespace pelora::fuzz
