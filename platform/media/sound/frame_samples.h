// Decoded FFmpeg sound frames as the outputs take them: interleaved signed
// 16-bit little-endian samples. Shared by the short sounds and the movie
// player's sound track.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

namespace pelora::media {

// Appends the frame's samples of its first `channels` channels; false for a
// sample format other than 16/32-bit integer or float/double.
bool append_frame_samples(const AVFrame* frame, int channels, std::vector<uint8_t>* out);

}  // namespace pelora::media
