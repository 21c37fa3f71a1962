// The system output through Qt Multimedia's audio sink (over PulseAudio on
// this platform). The sink is made, fed and closed on the output's thread in
// push mode: the output writes what the sink has room for and retries a few
// milliseconds later, which paces the caller to real time.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <chrono>
#include <thread>

#include "platform/media/sound/audio_output.h"
#include "platform/runtime/log/log.h"

namespace pelora::media {

namespace {
class SystemAudioDevice final : public AudioDevice {
 public:
  ~SystemAudioDevice() override { close(); }
  bool open(const AudioFormat& format) override {
    close();
    QAudioDevice out = QMediaDevices::defaultAudioOutput();
    if (out.isNull()) {
      PELORA_LOG_WARN("audio output: no output device");
      return false;
    }
    QAudioFormat f;
    f.setSampleRate(format.sample_rate);
    f.setChannelCount(format.channels);
    f.setSampleFormat(QAudioFormat::Int16);
    if (!out.isFormatSupported(f)) {
      PELORA_LOG_WARN("audio output: %d Hz, %d channel(s) not supported", format.sample_rate, format.channels);
      return false;
    }
    sink_ = std::make_unique<QAudioSink>(out, f);
    io_ = sink_->start();
    if (!io_ || sink_->error() != QAudio::NoError) {
      sink_.reset();
      io_ = nullptr;
      return false;
    }
    return true;
  }
  size_t write(const uint8_t* bytes, size_t size) override {
    if (!io_) return size;  // a closed sink swallows the sound rather than stall the queue
    const qsizetype room = sink_->bytesFree();
    if (room <= 0) return 0;
    const qint64 n = io_->write(reinterpret_cast<const char*>(bytes), std::min<qint64>(room, static_cast<qint64>(size)));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  void discard() override {
    if (!sink_) return;
    sink_->reset();
    io_ = sink_->start();
  }
  void drain() override {
    if (!sink_) return;
    // Bounded by what the sink can hold, with room for a slow server.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sink_->bytesFree() < sink_->bufferSize() && sink_->state() == QAudio::ActiveState &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void close() override {
    if (sink_) sink_->stop();
    io_ = nullptr;
    sink_.reset();
  }

 private:
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;
};
}  // namespace

std::unique_ptr<AudioDevice> make_system_audio_device() { return std::make_unique<SystemAudioDevice>(); }

}  // namespace pelora::media
