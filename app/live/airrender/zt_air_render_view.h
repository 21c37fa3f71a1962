// A second I420 view that owns the frames it is given: each buffer handed to
// a drawing call is freed when the call ends, drawn or dropped. It draws
// with the same program and quad as the app's video view, without zoom; its
// textures (one 8-bit red channel each) are allocated once per frame size
// and then updated in place.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/live/render/yuv_gl_view.h"

namespace pelora::app {

class ZTAirRenderView : public YuvGlView {
 public:
  // How a handed-over buffer is released: by default the C library's free,
  // so buffers from malloc pass straight in.
  struct Release {
    void (*release)(void*) = std::free;
    void operator()(uint8_t* p) const {
      if (p && release) release(p);
    }
  };
  using Buffer = std::unique_ptr<uint8_t, Release>;

  // The largest frame the live windows hold; larger ones are refused, which
  // also keeps every plane offset and texture size well inside 32 bits.
  static constexpr uint32_t kMaxWidth = 4096;
  static constexpr uint32_t kMaxArea = 4096u * 3072u;

  // The view once its GL set-up has run: none when it failed (logged). A
  // view made outside a shown window sets up when it is first shown.
  static std::shared_ptr<ZTAirRenderView> create(const ui::Rect& frame, Shaders shaders = defaultShaders());
  explicit ZTAirRenderView(const ui::Rect& frame, Shaders shaders = defaultShaders());
  ~ZTAirRenderView() override;

  // Draws one contiguous I420 frame (U at width x height, V at
  // width x height x 5 / 4) and frees the buffer. Dropped (and freed) while
  // the view is in no window, before its set-up, or when the size is refused.
  void displayYUV420pData(Buffer data, int64_t width, int64_t height);
  // The same from three plane buffers, all three freed.
  void displayYUV420pDataY(Buffer y, Buffer u, Buffer v, int64_t width, int64_t height);
  // Records the size and allocates the three textures for it (zero-filled).
  // False, changing nothing, for a size that is empty or too large.
  bool setVideoSize(uint32_t width, uint32_t height);
  // Fills the view with opaque black until the next frame.
  void clearFrame();

  static bool sizeAccepted(int64_t width, int64_t height);

 private:
  // From one contiguous buffer (`whole`) or from three planes.
  void draw(const uint8_t* whole, Planes planes, int64_t width, int64_t height);
};

}  // namespace pelora::app
