// A bundled sound reaches the output whole; a missing one opens nothing.
#include "app/foundation/sound/klor_sound_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"

namespace pelora::app {
namespace {

// A 16-bit mono PCM WAV file of `samples` at 8000 Hz.
void writeWav(const std::string& path, const std::vector<int16_t>& samples) {
  // These write the integer's bytes as they lie in memory, for the header's 32- and 16-bit fields.
  const auto u32 = [](std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [](std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream f(path, std::ios::binary);
  // Two bytes per sample: the test's 800 samples make a 1600-byte data chunk.
  const auto bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size counts everything after this field: 36 bytes for "WAVE", the fmt chunk and the
  // data header, plus the samples, so 1636 for 800 samples.
  u32(f, 36 + bytes);
  f.write("WAVEfmt ", 8);
  // fmt chunk: 16 bytes long, format 1 (PCM), one channel, 8000 Hz, byte rate 8000 × 2 = 16000,
  // block align 2, 16 bits per sample.
  u32(f, 16);
  u16(f, 1);
  u16(f, 1);
  u32(f, 8000);
  u32(f, 16000);
  u16(f, 2);
  u16(f, 16);
  f.write("data", 4);
  u32(f, bytes);
  f.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST(SoundUtil, PlaysBundledSoundsOnly) {
  pelora::testing::TempDir bundle;
  platform::set_bundle_path(bundle.path());
  std::vector<int16_t> samples(800);
  // i * 37 peaks at 799 * 37 = 29563, which still fits in int16, so every sample is a distinct
  // known value.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37);
  writeWav(bundle.file("beep.wav"), samples);

  auto record = std::make_shared<media::RecordingAudioDevice::Record>();
  // Every device the factory makes writes into the same shared record, so both plays report into
  // one place.
  KLORSoundUtil::setAudioDeviceFactory([record] { return std::make_unique<media::RecordingAudioDevice>(record); });
  // The missing sound plays first, so a single opened entry later shows it never reached the
  // factory.
  KLORSoundUtil::playSound("absent", "wav");
  KLORSoundUtil::playSound("beep", "wav");
  // Playback does not block, so the test polls, under the record's mutex, until all 1600 sample
  // bytes have arrived.
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    std::lock_guard<std::mutex> g(record->mu);
    return record->played.size() >= samples.size() * 2;
  }));
  {
    std::lock_guard<std::mutex> g(record->mu);
    EXPECT_EQ(record->opened.size(), 1u) << "the missing sound opened an output";
    EXPECT_EQ(0, std::memcmp(record->played.data(), samples.data(), samples.size() * 2));
  }
  KLORSoundUtil::vibrate();
  // Clearing the factory sends later sounds to the system output again.
  KLORSoundUtil::setAudioDeviceFactory(nullptr);
  platform::set_bundle_path("");
}

}  // namespace
}  // namespace pelora::app
