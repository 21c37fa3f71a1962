// File ports: MP4 files (ours and ffmpeg's) and TS files played frame for
// frame, pacing by speed code on a manual clock, pause, seek, the end-of-file
// report, and the stop of a local recording.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "player/core/com_report.h"
#include "player/core/player_decode.h"
#include "player/core/player_file.h"
#include "player/core/player_port_test_util.h"
#include "player/core/player_record.h"
#include "player/mp4/module_file.h"
#include "player/mp4/mp4_test_media.h"

using codec_test::Bytes;
using pelora::testing::TempDir;
using port_test::Sink;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// PELORA_TEST_LOG=1 shows the library's log lines.
int QuietLog(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char* text) {
  if (std::getenv("PELORA_TEST_LOG")) std::fprintf(stderr, "%s\n", text);
  return 0;
}

struct Report {
  uint32_t type, port, code;
  std::string text;
};
std::mutex g_report_mu;
std::vector<Report> g_reports;

void OnReport(uint32_t type, const uint8_t* msg) {
  Report r;
  r.type = type;
  std::memcpy(&r.port, msg, 4);
  std::memcpy(&r.code, msg + 4, 4);
  r.text.assign(reinterpret_cast<const char*>(msg + 12), strnlen(reinterpret_cast<const char*>(msg + 12), 256));
  std::lock_guard<std::mutex> l(g_report_mu);
  g_reports.push_back(r);
}

std::vector<Report> Reports() {
  std::lock_guard<std::mutex> l(g_report_mu);
  return g_reports;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Pictures with the clock time at which the file thread handed them out.
class TimedSink {
 public:
  void attach(SN_PORT port) { ASSERT_EQ(1, SNPlayer_SetDecodeVideoMediaDataCB(port, &TimedSink::On, 1, this)); }
  size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return y_.size();
  }
  std::vector<Bytes> y() {
    std::lock_guard<std::mutex> l(mu_);
    return y_;
  }
  std::vector<int64_t> times() {
    std::lock_guard<std::mutex> l(mu_);
    return t_;
  }

 private:
  static int On(SN_PORT, SN_PICTURE_DATA_S* pic, void* user, uint32_t) {
    auto* s = static_cast<TimedSink*>(user);
    Bytes y(static_cast<size_t>(pic->width) * pic->height);
    for (uint32_t r = 0; r < pic->height; ++r)
      std::memcpy(y.data() + static_cast<size_t>(r) * pic->width,
                  pic->plane[0] + static_cast<size_t>(r) * pic->linesize[0], pic->width);
    std::lock_guard<std::mutex> l(s->mu_);
    s->y_.push_back(std::move(y));
    s->t_.push_back(pelora::clock().now_ms());
    return 0;
  }
  std::mutex mu_;
  std::vector<Bytes> y_;
  std::vector<int64_t> t_;
};

class FilePort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SNPlayer_SetWriteLogCB(QuietLog);
    ASSERT_EQ(1, SNPlayer_Init());
    Report_SetCallback(OnReport);
  }
  void SetUp() override {
    ASSERT_EQ(1, SNPlayer_AllocPort(&port_));
    std::lock_guard<std::mutex> l(g_report_mu);
    g_reports.clear();
  }
  // The port's threads are gone before a test's clock is.
  // Threads parked on the manual clock need it to move to see the stop.
  void TearDown() override {
    std::atomic<bool> closing{true};
    std::thread ticker([&] {
      while (closing) {
        manual_.advance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    SNPlayer_FreePort(port_);
    closing = false;
    ticker.join();
    pelora::set_clock(nullptr);
  }
  void UseClock(pelora::Clock& c) { pelora::set_clock(&c); }

  // Plays an opened file port to its end at full pace of a fast clock.
  void PlayToEnd() {
    ASSERT_EQ(1, SNPlayer_StartPlay(port_, nullptr));
    ASSERT_TRUE(pelora::testing::wait_until([&] { return HasReport(1); }, std::chrono::seconds(20)));
  }
  bool HasReport(uint32_t type) {
    for (const auto& r : Reports())
      if (r.type == type && r.port == port_) return true;
    return false;
  }

  SN_PORT port_ = 0;
  pelora::ScaledClock fast_{8};
  pelora::ManualClock manual_;
};

// A port's parsed-video frames written by the MP4 writer play back on a file
// port frame for frame.
TEST_F(FilePort, RecordingOfParsedFramesPlaysBackFrameForFrame) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 30, 25, 10);
  ASSERT_FALSE(es.empty());
  const auto aus = pelora::mp4test::split_access_units(es, false);
  // The frames come out of a live port's parsed-video callback (fed TS, so
  // the test needs no sender).
  pelora::mp4test::TsWriter ts;
  for (size_t i = 0; i < aus.size(); ++i) ts.frame(aus[i].bytes, aus[i].key, 90000 + i * 3600);
  Sink parsed;
  SN_PORT live;
  ASSERT_EQ(1, SNPlayer_AllocPort(&live));
  parsed.attach(live, true, false, false);
  ASSERT_EQ(1, SNPlayer_OpenInputStream(live, nullptr, 0));
  for (size_t off = 0; off < ts.out.size(); off += 188) ASSERT_EQ(1, SNPlayer_InputMediaData(live, &ts.out[off], 188));
  ASSERT_TRUE(pelora::testing::wait_until([&] { return parsed.parsed_count() == aus.size(); }));
  SNPlayer_FreePort(live);
  std::vector<pelora::mp4test::AccessUnit> frames;
  for (const auto& f : parsed.parsed()) frames.push_back({f.data, f.attr == 0});
  const std::string mp4 = dir.file("rec.mp4");
  ASSERT_EQ(0, pelora::mp4test::write_mp4(mp4, frames, false, 25));
  WriteFile(dir.file("in.h264"), es);
  const auto ref = port_test::ReferenceY(dir, dir.file("in.h264"), kW, kH);
  ASSERT_EQ(30u, ref.size());

  UseClock(fast_);
  Sink out;
  out.attach(port_, false, true, false);
  ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, mp4.c_str()));
  uint32_t secs = 0;
  ASSERT_EQ(1, SNPlayer_GetFileTime(port_, &secs));
  EXPECT_EQ(1u, secs);
  PlayToEnd();
  // Every frame, the last ones included.
  port_test::ExpectPicturesMatch(out.pictures(), ref, kW, kH, 0);
  EXPECT_EQ(1, SNPlayer_CloseMediaFile(port_));
}

TEST_F(FilePort, TsFileInThisSystemsConventionsPlays) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 30, 25, 10);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  pelora::mp4test::TsWriter ts;
  for (size_t i = 0; i < aus.size(); ++i) ts.frame(aus[i].bytes, aus[i].key, 90000 + i * 3600);
  WriteFile(dir.file("f.ts"), ts.out);
  WriteFile(dir.file("in.h264"), es);
  const auto ref = port_test::ReferenceY(dir, dir.file("in.h264"), kW, kH);
  UseClock(fast_);
  Sink out;
  out.attach(port_);
  ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, dir.file("f.ts").c_str()));
  PlayToEnd();
  const auto parsed = out.parsed();
  ASSERT_EQ(30u, parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(aus[i].key ? 0u : 1u, parsed[i].attr) << i;
  port_test::ExpectPicturesMatch(out.pictures(), ref, kW, kH, 0);
  uint32_t fps = 0;
  EXPECT_EQ(1, SNPlayer_GetFrameRate(port_, &fps));
  EXPECT_EQ(25u, fps);
}

// A port plays one source at a time: a file is refused while a file or an
// input stream is open on it, and an input stream while a file is.
TEST_F(FilePort, SecondSourceIsRefused) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 10, 25, 10);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  pelora::mp4test::TsWriter ts;
  for (size_t i = 0; i < aus.size(); ++i) ts.frame(aus[i].bytes, aus[i].key, 90000 + i * 3600);
  const std::string file = dir.file("f.ts");
  WriteFile(file, ts.out);
  ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, file.c_str()));
  EXPECT_EQ(0, SNPlayer_OpenMediaFile(port_, file.c_str()));
  EXPECT_EQ(2u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_OpenInputStream(port_, nullptr, 0));
  EXPECT_EQ(2u, SNPlayer_GetLastError());
  // A voice close leaves the file open: its thread runs on, and the port
  // still counts as a file port for the close and free that follow.
  EXPECT_EQ(1, SNPlayer_CloseVoiceSvc(port_));
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_SOURCE_FILE), Player_GetPort(port_)->state.load());
  uint32_t seconds = 0;
  EXPECT_EQ(1, SNPlayer_GetFileTime(port_, &seconds));
  EXPECT_EQ(1, SNPlayer_CloseMediaFile(port_));
  ASSERT_EQ(1, SNPlayer_OpenInputStream(port_, nullptr, 0));
  EXPECT_EQ(0, SNPlayer_OpenMediaFile(port_, file.c_str()));
  EXPECT_EQ(2u, SNPlayer_GetLastError());
  EXPECT_EQ(1, SNPlayer_CloseInputStream(port_));
}

// Drives a manual clock one millisecond at a time, each step once the file
// and render threads are both parked on it.
class Driver {
 public:
  explicit Driver(pelora::ManualClock& c) : c_(c) {}
  // Advances until `done` holds or `max_ms` passed; false on a stall.
  bool run(const std::function<bool()>& done, int64_t max_ms, int parked = 2) {
    for (int64_t i = 0; i < max_ms; ++i) {
      if (done()) return true;
      const auto deadline = std::chrono::steady_clock::now() + pelora::testing::scaled(std::chrono::seconds(2));
      while (c_.sleepers() < parked) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      c_.advance(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

 private:
  pelora::ManualClock& c_;
};

// An MP4 made by ffmpeg: pictures paced by the speed codes, key frames only
// at the fast speeds, pause holds, seek lands on the next key frame, the end
// is reported and pauses the port.
TEST_F(FilePort, FfmpegMp4PacedBySpeedPauseSeekAndEnd) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const std::string mp4 = dir.file("ff.mp4");
  ASSERT_EQ(0, codec_test::Run(port_test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=5",
                                                  "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10",
                                                  "-sc_threshold", "0", "-pix_fmt", "yuv420p", mp4})));
  const auto ref = port_test::ReferenceY(dir, mp4, kW, kH);
  ASSERT_EQ(125u, ref.size());
  auto index_of = [&](const Bytes& y) {
    return static_cast<size_t>(std::find(ref.begin(), ref.end(), y) - ref.begin());
  };

  UseClock(manual_);
  Driver drive(manual_);
  TimedSink sink;
  sink.attach(port_);
  ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, mp4.c_str()));
  uint32_t secs = 0;
  ASSERT_EQ(1, SNPlayer_GetFileTime(port_, &secs));
  EXPECT_EQ(5u, secs);
  ASSERT_EQ(1, SNPlayer_StartPlay(port_, nullptr));

  struct Case {
    uint32_t code;
    int64_t period;
    bool key_only;
  };
  for (const Case& c : {Case{5, 125, true}, Case{2, 40, false}, Case{3, 20, false}, Case{0, 160, false}}) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(1, SNPlayer_SpeedPlay(port_, c.code));
    const size_t from = sink.count() + 2;  // the frame in flight keeps the old pace
    ASSERT_TRUE(drive.run([&] { return sink.count() >= from + 5; }, 2000));
    const auto t = sink.times();
    const auto y = sink.y();
    // One step may wait for the render side to free its picture (5 ms
    // slices) while the two threads fall into step.
    const double mean = static_cast<double>(t[from + 4] - t[from]) / 4;
    EXPECT_GE(mean, c.period - 1);
    EXPECT_LE(mean, c.period + 2);
    for (size_t i = from + 1; i < from + 5; ++i) {
      EXPECT_GE(t[i] - t[i - 1], c.period - 1) << i;
      EXPECT_LE(t[i] - t[i - 1], c.period + 6) << i;
      const size_t idx = index_of(y[i]);
      ASSERT_LT(idx, ref.size()) << "picture " << i << " is none of ffmpeg's";
      if (c.key_only) {
        EXPECT_EQ(0u, idx % 10) << "key frames only";
      } else {
        EXPECT_EQ(index_of(y[i - 1]) + 1, idx) << "every frame in order";
      }
    }
  }

  // Pause holds: the clock runs, no picture comes.
  ASSERT_EQ(1, SNPlayer_PausePlay(port_, 1));
  drive.run([] { return false; }, 150, 1);
  const size_t paused_at = sink.count();
  drive.run([] { return false; }, 500, 1);
  EXPECT_EQ(paused_at, sink.count());

  // Seek while paused, then resume: play goes on at the key frame after
  // 1 s (frame 30), with nothing of the old place in between.
  ASSERT_EQ(1, SNPlayer_SpeedPlay(port_, 3));
  ASSERT_EQ(1, SNPlayer_PausePlay(port_, 1));
  ASSERT_EQ(1, SNPlayer_SetPlayedTime(port_, 1));
  drive.run([] { return false; }, 200, 1);
  uint32_t now = 0;
  ASSERT_EQ(1, SNPlayer_GetPlayTime(port_, &now));
  EXPECT_GE(now, 1u);
  EXPECT_LE(now, 2u);
  const size_t before_resume = sink.count();
  ASSERT_EQ(1, SNPlayer_PausePlay(port_, 0));
  ASSERT_TRUE(drive.run([&] { return sink.count() >= before_resume + 3; }, 1000));
  {
    const auto y = sink.y();
    EXPECT_EQ(30u, index_of(y[before_resume])) << "first picture after the seek";
    EXPECT_EQ(31u, index_of(y[before_resume + 1]));
    EXPECT_EQ(32u, index_of(y[before_resume + 2]));
  }

  // Resume to the end: reported once, the port pauses there.
  ASSERT_EQ(1, SNPlayer_PausePlay(port_, 0));
  ASSERT_TRUE(drive.run([&] { return HasReport(1); }, 4000));
  const auto r = Reports();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(263u, r[0].code);
  EXPECT_EQ(port_, r[0].port);
  EXPECT_EQ("", r[0].text);
  EXPECT_EQ(ref.back(), sink.y().back()) << "the last frame is shown";
  EXPECT_EQ(0u, Player_GetPort(port_)->frame_control.load());
  const size_t at_end = sink.count();
  drive.run([] { return false; }, 300, 1);
  EXPECT_EQ(at_end, sink.count());
}

TEST_F(FilePort, SpeedTableAndFilePortOnlyCalls) {
  const struct {
    uint32_t code, fc;
    int64_t ms_at_25fps;
  } table[] = {{0, 1, 160}, {1, 1, 80}, {2, 1, 40}, {3, 1, 20}, {4, 4, 250}, {5, 4, 125}, {6, 4, 62}};
  for (const auto& t : table) {
    uint32_t fc = 9;
    float factor = 0;
    ASSERT_EQ(0u, Player_SpeedFactor(t.code, 25, &fc, &factor));
    EXPECT_EQ(t.fc, fc) << t.code;
    EXPECT_EQ(t.ms_at_25fps, Player_RenderSleepMs(1000, 1000, 25, factor)) << t.code;
    EXPECT_EQ(t.ms_at_25fps - 15, Player_RenderSleepMs(1000, 1015, 25, factor)) << t.code;
  }
  uint32_t fc;
  float factor;
  EXPECT_EQ(2u, Player_SpeedFactor(7, 25, &fc, &factor));
  // A stream port answers 7 to the file-only calls.
  uint32_t secs;
  EXPECT_EQ(0, SNPlayer_PausePlay(port_, 1));
  EXPECT_EQ(7u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_SpeedPlay(port_, 2));
  EXPECT_EQ(7u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_GetFileTime(port_, &secs));
  EXPECT_EQ(7u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_SetPlayedTime(port_, 3));
  EXPECT_EQ(7u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_GetPlayTime(port_, &secs));
  EXPECT_EQ(1u, SNPlayer_GetLastError());
  EXPECT_EQ(0, SNPlayer_OpenMediaFile(port_, "/nonexistent/x.mp4"));
  EXPECT_NE(0u, SNPlayer_GetLastError());
}

// ------------------------------------------------------------ recording

TEST_F(FilePort, RecordFileNames) {
  struct tm t {};
  t.tm_year = 2024;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 7;
  char name[256];
  const struct {
    int32_t format;
    const char* want;
  } table[] = {{0, "/rec/cam1.mp4"},
               {1, "/rec/cam1.ts"},
               {2, "/rec/cam1_E20240309140507.mp4"},
               {3, "/rec/cam1_E20240309140507.ts"}};
  for (const auto& c : table) {
    ASSERT_EQ(0u, Player_RecordFileName("/rec/cam1", c.format, &t, name, sizeof name));
    EXPECT_STREQ(c.want, name);
  }
  EXPECT_EQ(2u, Player_RecordFileName("/rec/cam1", 4, &t, name, sizeof name));
}

TEST_F(FilePort, StopRecordWithoutRecordingSucceeds) {
  EXPECT_EQ(1, SNPlayer_StopRecord(port_));
  EXPECT_TRUE(Reports().empty());
}

// A file port records what it plays; the stop closes the MP4, renames it and
// reports the final name. A rename that fails is an error and the report
// names where the file really is.
TEST_F(FilePort, RecordingStopClosesRenamesAndReports) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 30, 25, 10);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string src = dir.file("src.mp4");
  ASSERT_EQ(0, pelora::mp4test::write_mp4(src, aus, false, 25));
  UseClock(fast_);
  for (bool block_rename : {false, true}) {
    SCOPED_TRACE(block_rename ? "rename blocked" : "rename works");
    {
      std::lock_guard<std::mutex> l(g_report_mu);
      g_reports.clear();
    }
    const std::string base = dir.file(block_rename ? "rec_b" : "rec_a");
    if (block_rename) {
      // A non-empty folder under the final name: rename(2) must refuse.
      ASSERT_EQ(0, ::mkdir((base + ".mp4").c_str(), 0755));
      WriteFile(base + ".mp4/keep", {1});
    }
    ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, src.c_str()));
    tagFormatStreamInfo info{};
    info.enVideoId = MP4_ENC_VIDEO_H264;
    info.enAudioId = -1;
    info.ulPicWidth = kW;
    info.ulPicHeight = kH;
    info.ulVideoFameRate = 25;
    ASSERT_EQ(0u, Player_StartRecord(port_, PLAYER_RECORD_MP4, base.c_str(), &info));
    PlayToEnd();
    if (block_rename) {
      EXPECT_EQ(0, SNPlayer_StopRecord(port_));
      EXPECT_EQ(static_cast<uint32_t>(PLAYER_ERR_RECORD_RENAME), SNPlayer_GetLastError());
    } else {
      EXPECT_EQ(1, SNPlayer_StopRecord(port_));
    }
    ASSERT_TRUE(pelora::testing::wait_until([&] { return HasReport(0); }));
    Report rec{};
    for (const auto& r : Reports())
      if (r.type == 0) rec = r;
    const std::string where = block_rename ? base : base + ".mp4";
    EXPECT_EQ(block_rename ? static_cast<uint32_t>(PLAYER_ERR_RECORD_RENAME) : 268u, rec.code);
    EXPECT_EQ(where, rec.text);
    // The closed recording is a whole MP4 with every frame.
    FILE_PARSER_S fp{};
    ASSERT_EQ(0u, File_CreateFileParser(where.c_str(), &fp));
    int frames = 0;
    FILE_FRAME_S f{};
    while (File_ReadOneFrame(&fp, &f, FILE_CTRL_NORMAL) == 0) ++frames;
    File_DestroyFileParser(&fp);
    EXPECT_EQ(30, frames);
    EXPECT_EQ(1, SNPlayer_CloseMediaFile(port_));
  }
}

// A recording that cannot be written whole (the process may write no more
// than a few KB, as on a full disk) ends with an error, and its report says
// so instead of naming a finished file.
TEST_F(FilePort, RecordingWriteFailureIsAnError) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), false, 30, 25, 10);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  const std::string src = dir.file("src.mp4");
  ASSERT_EQ(0, pelora::mp4test::write_mp4(src, aus, false, 25));
  UseClock(fast_);
  ASSERT_EQ(1, SNPlayer_OpenMediaFile(port_, src.c_str()));
  tagFormatStreamInfo info{};
  info.enVideoId = MP4_ENC_VIDEO_H264;
  info.enAudioId = -1;
  info.ulPicWidth = kW;
  info.ulPicHeight = kH;
  info.ulVideoFameRate = 25;
  const std::string base = dir.file("full");
  ASSERT_EQ(0u, Player_StartRecord(port_, PLAYER_RECORD_MP4, base.c_str(), &info));
  struct sigaction ign {}, old_sa {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ign, &old_sa);
  rlimit old_lim{};
  getrlimit(RLIMIT_FSIZE, &old_lim);
  rlimit lim = old_lim;
  lim.rlim_cur = 4096;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
  PlayToEnd();
  const int stopped = SNPlayer_StopRecord(port_);
  const uint32_t err = SNPlayer_GetLastError();
  setrlimit(RLIMIT_FSIZE, &old_lim);
  sigaction(SIGXFSZ, &old_sa, nullptr);
  EXPECT_EQ(0, stopped);
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_ERR_RECORD_WRITE), err);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return HasReport(0); }));
  for (const auto& r : Reports()) {
    if (r.type == 0) {
      EXPECT_EQ(static_cast<uint32_t>(PLAYER_ERR_RECORD_WRITE), r.code);
    }
  }
}

}  // namespace
