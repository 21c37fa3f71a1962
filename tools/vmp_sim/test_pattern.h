// The simulated recorder's test picture: eight coloured bars sliding to the
// left and a light square crossing them, so every picture differs from the
// one before over the whole width; a playback's position as digits on it.
#pragma once

#include <cstdint>
#include <string>

struct AVFrame;

namespace pelora::vmpsim {

// Picture number `n` into the YUV 4:2:0 frame `f`.
void draw_test_pattern(AVFrame* f, int64_t n);
// `text` (digits) in white on a black box at the top left corner, a line of
// text a sixteenth of the picture's height, narrower if the width asks.
void draw_digits(AVFrame* f, const std::string& text);

}  // namespace pelora::vmpsim
