/*
 * Feeds a frame source into the scanner and the preview. start() and stop() flip running_ and bump
 * a shared generation counter. onFrame runs on the source's thread and posts preview and result
 * tasks to the main queue. Each task carries the generation it saw and drops itself once that
 * generation has changed or the view is gone.
 */
#include "platform/media/scan/reader_view.h"

#include "platform/runtime/loop/main_queue.h"

namespace pelora::media {

ReaderView::ReaderView(const ui::Rect& frame, std::unique_ptr<FrameSource> source)
    : ui::View(frame), source_(source ? std::move(source) : make_camera_frame_source()) {
  preview_ = std::make_shared<ui::ImageView>(bounds());
  preview_->set_content_mode(ui::ContentMode::ScaleToFill);
  add_subview(preview_);
}

ReaderView::~ReaderView() { stop(); }

void ReaderView::layout_subviews() {
  ui::View::layout_subviews();
  preview_->set_frame(bounds());
}

void ReaderView::setScanCrop(const CropRect& crop) {
  std::lock_guard lock(crop_mutex_);
  crop_ = crop;
}

CropRect ReaderView::scanCrop() const {
  std::lock_guard lock(crop_mutex_);
  return crop_;
}

void ReaderView::start() {
  if (running_.exchange(true)) return;
  ++*generation_;
  // If the source cannot start, the view stays stopped, so start() can be called again later.
  if (!source_->start([this](const GreyFrame& f) { onFrame(f); })) running_ = false;
}

void ReaderView::stop() {
  if (!running_.exchange(false)) return;
  ++*generation_;  // what the last frames queued is dropped
  source_->stop();
  // A preview task dropped by the new generation never clears this flag, so stop() clears it here
  // for the next start().
  preview_pending_ = false;
}

void ReaderView::onFrame(const GreyFrame& frame) {
  const uint64_t generation = generation_->load();
  // This is weak, so a task that outlives the view finds nothing to lock and never touches this.
  std::weak_ptr<std::atomic<uint64_t>> alive = generation_;
  // The preview: one picture waiting for the main queue at a time.
  if (!preview_pending_.exchange(true)) {
    std::vector<uint8_t> rgb(frame.pixels.size() * 3);
    for (size_t i = 0; i < frame.pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = frame.pixels[i];
    auto image = ui::Image::from_rgb(frame.width, frame.height, frame.width * 3, rgb.data());
    platform::main_queue_async([this, alive, generation, image] {
      auto g = alive.lock();
      if (!g || g->load() != generation) return;
      preview_->set_image(image);
      preview_pending_ = false;
    });
  }
  auto symbols = scanner_.scan(frame, scanCrop());
  if (symbols.empty()) return;
  // The frame is copied because the source's frame is only valid during this call.
  auto copy = std::make_shared<GreyFrame>(frame);
  platform::main_queue_async([this, alive, generation, symbols = std::move(symbols), copy] {
    auto g = alive.lock();
    if (!g || g->load() != generation || !running_) return;
    if (readerDelegate) readerDelegate->readerViewDidReadSymbols(*this, symbols, *copy);
  });
}

}  // namespace pelora::media
