// The live reader: a camera preview that looks for codes in every frame.
// The frame source's thread converts and scans each frame (only the scan
// crop is looked at); what it finds reaches the delegate on the main queue,
// never after stop(). The preview shows the newest frame stretched over the
// view, so the crop, in fractions of the view's bounds, is the same part of
// the frame.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/scan/frame_source.h"
#include "platform/media/scan/scanner.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/view/view.h"

namespace pelora::media {

class ReaderView;

class ReaderViewDelegate {
 public:
  virtual ~ReaderViewDelegate() = default;
  // One frame's codes (never empty) and the frame they were read from.
  virtual void readerViewDidReadSymbols(ReaderView& reader, const std::vector<Symbol>& symbols,
                                        const GreyFrame& frame) = 0;
};

class ReaderView : public ui::View {
 public:
  // `source` null: the camera (make_camera_frame_source()).
  explicit ReaderView(const ui::Rect& frame, std::unique_ptr<FrameSource> source = nullptr);
  ~ReaderView() override;

  ReaderViewDelegate* readerDelegate = nullptr;
  // Outlines around found codes; this reader draws none either way.
  bool tracksSymbols = true;

  // The scanner's settings (before start()).
  ImageScanner& scanner() { return scanner_; }
  void setScanCrop(const CropRect& crop);
  CropRect scanCrop() const;
  void setTorchMode(bool on) { source_->set_torch(on); }
  bool torchMode() const { return source_->torch(); }

  void start();
  void stop();
  bool running() const { return running_.load(); }
  FrameSource& source() { return *source_; }
  // The preview (the newest frame, grey).
  ui::ImageView& preview() { return *preview_; }

 protected:
  void layout_subviews() override;

 private:
  void onFrame(const GreyFrame& frame);

  std::unique_ptr<FrameSource> source_;
  ImageScanner scanner_;  // the source's thread only, between start() and stop()
  mutable std::mutex crop_mutex_;
  CropRect crop_;
  std::shared_ptr<ui::ImageView> preview_;
  std::atomic<bool> running_{false};
  std::atomic<bool> preview_pending_{false};
  // Tasks queued to the main queue check it before they touch the view.
  std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace pelora::media
