/*
 * Drives AudioOutput against a RecordingAudioDevice and checks, byte for byte, what reached the
 * device. The cases cover buffers rotating as a stream player uses them, stop after the queue,
 * immediate stop and reset, volume, refused calls, and a stop from inside the done callback. The
 * Harness shares the device's Record with the test, logs each done callback with its thread, and
 * can hold the device so buffers pile up. Later tests write WAV files by hand for load_wav and
 * play_sound_file, use the system device only when it opens, and decode and loop an MP3 made by
 * ffmpeg when ffmpeg is present.
 */
#include "platform/media/sound/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/testing/test_support.h"

namespace pelora::media {
namespace {

using Record = RecordingAudioDevice::Record;

// Distinct 16-bit samples per block so order and completeness show.
std::vector<uint8_t> block(int n, size_t bytes) {
  // Byte i of block n is n * 31 + i modulo 256, e.g. block 1 starts 31, 32, 33, so a dropped,
  // repeated or reordered block changes the played bytes.
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(n * 31 + i);
  return b;
}

struct Harness {
  // Shared with the device, so the test can still read it after the device has moved into the
  // output.
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  std::mutex mu;
  std::vector<int> done;  // buffer indexes, in callback order
  std::vector<std::thread::id> threads;
  // Read on the output's thread without the lock, so it must not change while the output runs.
  std::function<void(AudioBuffer&)> on_done;  // set before start
  // Declared last so it is destroyed first: the output's destructor joins its thread before done,
  // mu and on_done, which the callback uses, are destroyed.
  std::unique_ptr<AudioOutput> out;

  explicit Harness(AudioFormat f = {}) {
    out = std::make_unique<AudioOutput>(
        f,
        [this](AudioBuffer& b) {
          {
            std::lock_guard<std::mutex> lock(mu);
            done.push_back(b.index);
            threads.push_back(std::this_thread::get_id());
          }
          if (on_done) on_done(b);
        },
        std::make_unique<RecordingAudioDevice>(rec));
  }
  void hold(bool h) {
    {
      std::lock_guard<std::mutex> lock(rec->mu);
      // A held device takes nothing, so enqueued buffers stay in the queue.
      rec->held = h;
    }
  }
  std::vector<uint8_t> played() {
    std::lock_guard<std::mutex> lock(rec->mu);
    return rec->played;
  }
  size_t done_count() {
    std::lock_guard<std::mutex> lock(mu);
    return done.size();
  }
  AudioBuffer* filled(const std::vector<uint8_t>& bytes) {
    // Capacity is 2000, so bytes must be at most 2000 long.
    AudioBuffer* b = out->allocate_buffer(2000);
    std::memcpy(b->data, bytes.data(), bytes.size());
    b->size = bytes.size();
    return b;
  }
};

TEST(AudioOutput, RotatingBuffersPlayEveryBlockInOrderWithOneCallbackEach) {
  Harness h;
  // The way the stream player drives it: three buffers of 2000 bytes, each
  // refilled once the output hands it back.
  AudioBuffer* bufs[3];
  for (auto& b : bufs) b = h.out->allocate_buffer(2000);
  std::vector<uint8_t> expected;
  std::mutex mu;
  // A buffer counts as used from enqueue until its done callback clears the flag.
  std::vector<bool> used(3, false);
  h.on_done = [&](AudioBuffer& b) {
    std::lock_guard<std::mutex> lock(mu);
    used[static_cast<size_t>(b.index)] = false;
  };
  ASSERT_TRUE(h.out->start());
  const int blocks = 40;
  for (int n = 0; n < blocks; ++n) {
    // Sizes cycle through 320, 420, ..., 920 bytes as n % 7 picks the step, all within the
    // 2000-byte capacity.
    std::vector<uint8_t> data = block(n, 320 + static_cast<size_t>(n % 7) * 100);
    expected.insert(expected.end(), data.begin(), data.end());
    AudioBuffer* free_buffer = nullptr;
    // Waits for a buffer that a callback has handed back and claims it in the same locked step.
    ASSERT_TRUE(pelora::testing::wait_until([&] {
      std::lock_guard<std::mutex> lock(mu);
      for (int i = 0; i < 3; ++i)
        if (!used[static_cast<size_t>(i)]) {
          used[static_cast<size_t>(i)] = true;
          free_buffer = bufs[i];
          return true;
        }
      return false;
    }));
    std::memcpy(free_buffer->data, data.data(), data.size());
    free_buffer->size = data.size();
    ASSERT_TRUE(h.out->enqueue(free_buffer));
  }
  ASSERT_TRUE(pelora::testing::wait_until([&] { return h.done_count() == blocks; }));
  EXPECT_EQ(h.played(), expected);
  std::lock_guard<std::mutex> lock(h.mu);
  // Every callback ran on the output's thread and never on the test's.
  for (auto id : h.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(h.rec->opened.size(), 1u);
  // The device was opened once for the whole run, with the default 8000 Hz mono format.
  EXPECT_EQ(h.rec->opened[0], AudioFormat{});
}

TEST(AudioOutput, StopAfterQueuedPlaysTheRestThenStops) {
  Harness h;
  // Held so nothing is written before stop(false) is called.
  h.hold(true);
  std::vector<uint8_t> expected;
  for (int n = 0; n < 3; ++n) {
    auto data = block(n, 2000);
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_TRUE(h.out->enqueue(h.filled(data)));
  }
  ASSERT_TRUE(h.out->start());
  h.out->stop(false);
  // Still running, because a drain only ends once the queue is empty.
  EXPECT_TRUE(h.out->is_running());
  h.hold(false);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return !h.out->is_running(); }));
  EXPECT_EQ(h.played(), expected);
  EXPECT_EQ(h.done_count(), 3u);
  std::lock_guard<std::mutex> lock(h.rec->mu);
  EXPECT_EQ(h.rec->closes, 1);
  // The drain path closes the device without discarding.
  EXPECT_EQ(h.rec->discards, 0);
}

TEST(AudioOutput, StopImmediateAndResetDropWhatIsQueued) {
  for (bool use_reset : {false, true}) {
    SCOPED_TRACE(use_reset ? "reset" : "stop at once");
    Harness h;
    // Held so both buffers are still queued when the drop comes.
    h.hold(true);
    AudioBuffer* a = h.filled(block(1, 2000));
    AudioBuffer* b = h.filled(block(2, 2000));
    ASSERT_TRUE(h.out->enqueue(a));
    ASSERT_TRUE(h.out->enqueue(b));
    ASSERT_TRUE(h.out->start());
    if (use_reset) {
      h.out->reset();
      EXPECT_TRUE(h.out->is_running());
    } else {
      h.out->stop(true);
      EXPECT_FALSE(h.out->is_running());
    }
    // Both paths empty the queue before returning.
    EXPECT_EQ(h.out->queued(), 0u);
    h.hold(false);
    // The dropped buffers are the caller's again: queue one more and it
    // alone is heard.
    auto tail = block(9, 500);
    std::memcpy(a->data, tail.data(), tail.size());
    a->size = tail.size();
    ASSERT_TRUE(h.out->enqueue(a));
    // stop(true) closed the device, so start is needed again and opens it a second time; reset
    // kept the output running.
    if (!use_reset) {
      ASSERT_TRUE(h.out->start());
    }
    ASSERT_TRUE(pelora::testing::wait_until([&] { return h.done_count() == 1; }));
    // Only the tail is heard, because nothing of a or b was written while the device was held.
    EXPECT_EQ(h.played(), tail);
    std::lock_guard<std::mutex> lock(h.rec->mu);
    // One discard either way: stop(true) discards and then closes, and reset only discards.
    EXPECT_EQ(h.rec->discards, 1);
  }
}

TEST(AudioOutput, VolumeScalesTheSamplesWritten) {
  struct Case {
    double volume;
    int16_t in, out;
  } cases[] = {{1.0, 1000, 1000}, {0.5, 1000, 500}, {0.5, -1000, -500}, {0.0, 32767, 0}, {3.0, -32768, -32768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    Harness h;
    h.out->set_volume(c.volume);
    int16_t samples[4] = {c.in, c.in, c.in, c.in};
    std::vector<uint8_t> bytes(sizeof samples);
    std::memcpy(bytes.data(), samples, sizeof samples);
    AudioBuffer* b = h.filled(bytes);
    ASSERT_TRUE(h.out->enqueue(b));
    ASSERT_TRUE(h.out->start());
    ASSERT_TRUE(pelora::testing::wait_until([&] { return h.done_count() == 1; }));
    auto played = h.played();
    ASSERT_EQ(played.size(), sizeof samples);
    int16_t got;
    // The fourth sample, at bytes 6 and 7.
    std::memcpy(&got, played.data() + 6, 2);
    EXPECT_EQ(got, c.out);
    // The caller's buffer is left as it was.
    std::memcpy(&got, b->data, 2);
    EXPECT_EQ(got, c.in);
  }
}

TEST(AudioOutput, RefusedCalls) {
  Harness h;
  // other allocates nothing, so b's index 0 is out of range for it.
  Harness other;
  AudioBuffer* b = h.out->allocate_buffer(100);
  EXPECT_EQ(h.out->allocate_buffer(0), nullptr);
  b->size = 101;
  EXPECT_FALSE(h.out->enqueue(b));  // over capacity
  b->size = 100;
  EXPECT_FALSE(other.out->enqueue(b));  // not this output's
  EXPECT_FALSE(h.out->enqueue(nullptr));
  EXPECT_TRUE(h.out->enqueue(b));
  EXPECT_FALSE(h.out->enqueue(b));  // already queued
  {
    std::lock_guard<std::mutex> lock(h.rec->mu);
    // The next open fails, so start refuses and the output stays stopped.
    h.rec->fail_open = true;
  }
  EXPECT_FALSE(h.out->start());
  EXPECT_FALSE(h.out->is_running());
  // 1000 Hz is below the 4000 Hz minimum, so start fails before any open.
  Harness bad(AudioFormat{1000, 1});
  EXPECT_FALSE(bad.out->start());
}

TEST(AudioOutput, StopFromTheDoneCallbackDoesNotWaitForItself) {
  auto rec = std::make_shared<Record>();
  std::atomic<int> calls{0};
  AudioOutput* self = nullptr;
  AudioOutput out(
      AudioFormat{16000, 1},
      [&](AudioBuffer&) {
        ++calls;
        // Runs on the output's thread, where stop(true) skips its idle wait (which would never end
        // while busy is set). It also drops the second buffer, so only one callback runs.
        self->stop(true);
      },
      std::make_unique<RecordingAudioDevice>(rec));
  // Set before start, and no callback can run before that.
  self = &out;
  for (int i = 0; i < 2; ++i) {
    AudioBuffer* b = out.allocate_buffer(64);
    b->size = 64;
    ASSERT_TRUE(out.enqueue(b));
  }
  ASSERT_TRUE(out.start());
  ASSERT_TRUE(pelora::testing::wait_until([&] { return !out.is_running(); }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(out.queued(), 0u);
}

// A 16-bit PCM WAV file with the given header fields.
std::string wav(int rate, int channels, int bits, const std::vector<uint8_t>& data, uint32_t data_len_override = 0) {
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
  };
  std::string s = "RIFF";
  // 36 counts the bytes after this field up to the data: 4 for WAVE, 8 + 16 for fmt and 8 for the
  // data header.
  u32(s, static_cast<uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  u32(s, 16);
  u16(s, 1);
  u16(s, static_cast<uint16_t>(channels));
  u32(s, static_cast<uint32_t>(rate));
  // Byte rate and block align follow from rate, channels and bits, e.g. 22050 * 1 * 16 / 8 =
  // 44100.
  u32(s, static_cast<uint32_t>(rate * channels * bits / 8));
  u16(s, static_cast<uint16_t>(channels * bits / 8));
  u16(s, static_cast<uint16_t>(bits));
  s += "data";
  u32(s, data_len_override ? data_len_override : static_cast<uint32_t>(data.size()));
  s.append(data.begin(), data.end());
  return s;
}

TEST(AudioOutput, WavSoundsLoadAndPlayOnce) {
  pelora::testing::TempDir dir;
  auto samples = block(3, 800);
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"good.wav", wav(22050, 1, 16, samples), true},
      {"stereo.wav", wav(44100, 2, 16, samples), true},
      {"eight_bit.wav", wav(8000, 1, 8, samples), false},
      {"too_long.wav", wav(8000, 1, 16, samples, 1u << 30), false},
      {"not_riff.wav", "RIFX" + wav(8000, 1, 16, samples).substr(4), false},
      {"empty.wav", "", false},
  };
  // eight_bit fails the 16-bit check, too_long's data chunk claims 1 GiB, not_riff has the wrong
  // tag, and empty is under 12 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file(c.name), std::ios::binary) << c.bytes;
    WavSound s;
    EXPECT_EQ(load_wav(dir.file(c.name), &s), c.ok);
    if (c.ok) {
      EXPECT_EQ(s.samples, samples);
    }
  }
  auto rec = std::make_shared<Record>();
  // Returns before the sound is heard; the close awaited below marks the end of the self-stopping
  // drain.
  ASSERT_TRUE(play_sound_file(dir.file("good.wav"), std::make_unique<RecordingAudioDevice>(rec)));
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    std::lock_guard<std::mutex> lock(rec->mu);
    return rec->closes == 1;
  }));
  std::lock_guard<std::mutex> lock(rec->mu);
  EXPECT_EQ(rec->played, samples);
  ASSERT_EQ(rec->opened.size(), 1u);
  EXPECT_EQ(rec->opened[0].sample_rate, 22050);
  EXPECT_FALSE(play_sound_file(dir.file("eight_bit.wav"), std::make_unique<RecordingAudioDevice>(rec)));
}

TEST(AudioOutput, SystemDeviceWhenTheMachineHasOne) {
  auto device = make_system_audio_device();
  // Probed with an open of its own; the test is skipped when the machine has no output.
  if (!device->open(AudioFormat{})) GTEST_SKIP() << "no audio output on this machine";
  device->close();
  std::atomic<int> calls{0};
  AudioOutput out(AudioFormat{}, [&](AudioBuffer&) { ++calls; });
  // 8000 Hz mono 16-bit is 16000 bytes a second, so 1600 bytes last 100 ms.
  AudioBuffer* b = out.allocate_buffer(1600);  // 100 ms of silence
  b->size = 1600;
  ASSERT_TRUE(out.enqueue(b));
  ASSERT_TRUE(out.start());
  out.stop(false);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return !out.is_running(); }));
  // Exactly one callback: the buffer was played before the output stopped itself.
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace pelora::media

namespace pelora::media {
namespace {

TEST(AudioOutput, CompressedSoundsAreDecodedAndLooped) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  pelora::testing::TempDir dir;
  const std::string mp3 = dir.file("shutter.mp3");
  ASSERT_EQ(pelora::testing::run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=22050:duration=0.5", "-ac", "1", "-c:a", "libmp3lame",
                                  mp3}),
            0);
  WavSound s;
  ASSERT_TRUE(decode_sound_file(mp3, &s));
  // The decoder keeps the source's rate and its single channel.
  EXPECT_EQ(s.format, (AudioFormat{22050, 1}));
  // Half a second, give or take the encoder's padding.
  EXPECT_NEAR(static_cast<double>(s.samples.size()) / 2, 11025, 2400);
  // Peak of the absolute values over whole int16 samples.
  int16_t peak = 0;
  for (size_t i = 0; i + 1 < s.samples.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, &s.samples[i], 2);
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
  }
  // The generator plays at 1/8 of full scale: about 4096.
  EXPECT_GT(peak, 3500);
  EXPECT_LT(peak, 4700);

  auto rec = std::make_shared<Record>();
  // loops 1 plays the decoded samples twice, back to back.
  ASSERT_TRUE(play_sound_file(mp3, std::make_unique<RecordingAudioDevice>(rec), 1));
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    std::lock_guard<std::mutex> lock(rec->mu);
    return rec->closes == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    std::vector<uint8_t> twice = s.samples;
    twice.insert(twice.end(), s.samples.begin(), s.samples.end());
    EXPECT_EQ(rec->played, twice);
  }

  // An ID3 tag start with no audio behind it and a file that does not exist both fail to decode.
  std::ofstream(dir.file("broken.mp3"), std::ios::binary) << "ID3 not really";
  EXPECT_FALSE(decode_sound_file(dir.file("broken.mp3"), &s));
  EXPECT_FALSE(decode_sound_file(dir.file("missing.mp3"), &s));
}

}  // namespace
}  // namespace pelora::media
