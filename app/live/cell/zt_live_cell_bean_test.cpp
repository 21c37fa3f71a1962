// The picture hand-over of the window and play records: row copies from
// strided planes, the try-lock on both sides, the buffers' life, and the
// window's recording forwarded to its recorder.
#include "app/live/cell/zt_live_cell_bean.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::app {
namespace {

using pelora::testing::wait_until;
using namespace std::chrono_literals;

// A w x h I420 picture with padded rows; every byte tells its plane, row and column.
struct Planes {
  // Each row carries pad extra bytes set to 0xEE, so a copy that read past a row's width would no
  // longer match packed(); pixel values wrap in uint8_t.
  Planes(int32_t w, int32_t h, int32_t pad) : w(w), h(h) {
    ys = w + pad;
    cs = w / 2 + pad;
    y.resize(static_cast<size_t>(ys) * h);
    u.resize(static_cast<size_t>(cs) * (h / 2));
    v.resize(u.size());
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < ys; ++c) y[r * ys + c] = static_cast<uint8_t>(c < w ? r * 7 + c : 0xEE);
    for (int32_t r = 0; r < h / 2; ++r)
      for (int32_t c = 0; c < cs; ++c) {
        u[r * cs + c] = static_cast<uint8_t>(c < w / 2 ? 100 + r * 3 + c : 0xEE);
        v[r * cs + c] = static_cast<uint8_t>(c < w / 2 ? 200 + r + c : 0xEE);
      }
  }
  // The field order follows ZTYUVPicture: the three planes, then the Y, U and V strides, then
  // width and height.
  ZTYUVPicture picture() const { return {y.data(), u.data(), v.data(), ys, cs, cs, w, h}; }
  // The planes packed as the reader gets them.
  std::vector<uint8_t> packed() const {
    // Builds the expected reader output: w bytes per Y row, then w/2 bytes per U row and per V
    // row, with the padding left out.
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < h; ++r) out.insert(out.end(), y.begin() + r * ys, y.begin() + r * ys + w);
    for (const auto* p : {&u, &v})
      for (int32_t r = 0; r < h / 2; ++r) out.insert(out.end(), p->begin() + r * cs, p->begin() + r * cs + w / 2);
    return out;
  }
  int32_t w, h, ys, cs;
  std::vector<uint8_t> y, u, v;
};

// Collects what readPicture passes to draw, sized from the picture's own width and height; drew
// reports whether draw ran.
std::vector<uint8_t> read(ZTYUVFrameStore& store, bool* drew) {
  std::vector<uint8_t> out;
  *drew = store.readPicture([&](const ZTYUVPicture& p) {
    out.insert(out.end(), p.y, p.y + p.width * p.height);
    out.insert(out.end(), p.u, p.u + (p.width / 2) * (p.height / 2));
    out.insert(out.end(), p.v, p.v + (p.width / 2) * (p.height / 2));
  });
  return out;
}

TEST(ZTLiveCellBean, NewWindowAndItsBuffers) {
  ZTLiveCellBean cell;
  EXPECT_EQ(cell.liveIndex.load(), -1);
  EXPECT_EQ(cell.frameRate.load(), 25);
  EXPECT_EQ(cell.cellStatus.load(), 0u);
  EXPECT_FALSE(cell.hasBuffers());
  EXPECT_EQ(cell.description(), "-1");
  {
    std::lock_guard<std::mutex> g(cell.lock());
    uint8_t* y = cell.pucDataY();
    EXPECT_EQ(cell.pucDataY(), y);
    y[ZTYUVFrameStore::kYBufferSize - 1] = 1;  // the whole size is there (ASan)
    cell.pucDataV()[ZTYUVFrameStore::kUVBufferSize - 1] = 1;
  }
  EXPECT_TRUE(cell.hasBuffers());
  cell.freeYUVBuff();
  EXPECT_FALSE(cell.hasBuffers());
  std::lock_guard<std::mutex> g(cell.lock());
  EXPECT_NE(cell.pucDataU(), nullptr);
  EXPECT_TRUE(cell.hasBuffers());

  ZTPlayDataBean play;
  EXPECT_TRUE(play.hasBuffers());  // from construction
}

TEST(ZTLiveCellBean, PicturesPassFromWriterToReaderRowByRow) {
  struct Case {
    const char* name;
    int32_t w, h, pad;
    bool accepted;
  } cases[] = {
      {"tight rows", 8, 4, 0, true},
      {"padded rows", 10, 6, 6, true},
      {"odd size keeps the half rows", 7, 5, 3, true},
      {"empty", 0, 0, 0, false},
      {"larger than the buffers", 4096, 3074, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZTLiveCellBean cell;
    // A fresh window for each case keeps an earlier picture out of the next one; cellStatus 1 is
    // needed because readable() refuses an unbound window.
    cell.cellStatus = 1;
    // For 7x5 with pad 3, the strides are 10 and 6 and each chroma plane is 3 x 2, so packed()
    // holds 35 + 6 + 6 = 47 bytes.
    const Planes planes(c.w, c.h, c.pad);
    EXPECT_EQ(cell.writePicture(planes.picture()), c.accepted);
    EXPECT_EQ(cell.hasVideoData.load(), c.accepted);
    bool drew = false;
    const auto got = read(cell, &drew);
    // The empty and oversized cases fail fits, so hasVideoData stays false and nothing is drawn.
    EXPECT_EQ(drew, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(cell.picWith.load(), c.w);
    EXPECT_EQ(cell.picHeight.load(), c.h);
    EXPECT_EQ(got, planes.packed());
    EXPECT_FALSE(cell.hasVideoData.load());
    // Live windows clear hasVideoData when read, so a second read finds nothing.
    read(cell, &drew);  // shown once
    EXPECT_FALSE(drew);
  }
}

TEST(ZTLiveCellBean, BusyLockDropsOrSkipsAndAnEmptyWindowIsNotDrawn) {
  ZTLiveCellBean cell;
  cell.cellStatus = 1;
  const Planes first(8, 4, 0), second(6, 2, 0);
  ASSERT_TRUE(cell.writePicture(first.picture()));
  bool drew = true;
  {
    // The attempts run on another thread because try_lock on a mutex the calling thread already
    // owns is undefined.
    std::lock_guard<std::mutex> g(cell.lock());  // the other side holds it
    std::thread t([&] {
      EXPECT_FALSE(cell.writePicture(second.picture()));
      read(cell, &drew);
    });
    t.join();
  }
  EXPECT_FALSE(drew);
  EXPECT_EQ(cell.picWith.load(), 8);  // the dropped picture changed nothing
  cell.cellStatus = 0;
  // cellStatus 0 makes readable() false, so the read returns before clearing hasVideoData.
  read(cell, &drew);
  EXPECT_FALSE(drew);
  EXPECT_TRUE(cell.hasVideoData.load());  // kept for when it is bound again
  cell.cellStatus = 1;
  // Once the window is bound again, the first picture reads back intact, showing that the refused
  // write left the buffers unchanged.
  EXPECT_EQ(read(cell, &drew), first.packed());
}

TEST(ZTLiveCellBean, FreeingTheBuffersWaitsForTheCopyUnderWay) {
  ZTLiveCellBean cell;
  cell.cellStatus = 1;
  // Holding the lock here plays the part of a writer in the middle of a copy; allocating Y gives
  // the free something to release.
  std::unique_lock<std::mutex> held(cell.lock());
  cell.pucDataY();
  std::atomic<bool> freed{false};
  std::thread stopper([&] {
    cell.freeYUVBuff();
    freed = true;
  });
  // It waits while the lock is held (checked over a while, not a sleep).
  EXPECT_FALSE(wait_until([&] { return freed.load(); }, 200ms));
  EXPECT_TRUE(cell.hasBuffers());
  held.unlock();
  // The 10s bound only limits a hang; the free finishes as soon as the lock is released.
  EXPECT_TRUE(wait_until([&] { return freed.load(); }, 10s));
  stopper.join();
  EXPECT_FALSE(cell.hasBuffers());
}

// Logs each call as a string in a shared log that outlives the window, so the calls can be checked
// after it is destroyed; open records the size, the rate and whether the path ends in .mp4.
struct FakeRecorder : ZTCellRecorder {
  struct Log {
    std::vector<std::string> calls;
  };
  explicit FakeRecorder(std::shared_ptr<Log> log) : log(std::move(log)) {}
  int32_t openMP4File(const std::string& path, int32_t w, int32_t h, int32_t fps) override {
    log->calls.push_back("open " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(fps) +
                         (path.size() > 4 && path.substr(path.size() - 4) == ".mp4" ? " mp4" : " ?"));
    return 1;
  }
  void writeMP4Data(const uint8_t*, uint32_t length, int32_t format, bool key, int64_t ts) override {
    log->calls.push_back("write " + std::to_string(length) + (key ? " key" : ""));
  }
  void closeMP4File() override { log->calls.push_back("close"); }
  bool finishMP4File() override {
    closeMP4File();
    // Reporting success keeps stopRecording from trying to remove the file.
    return true;
  }
  std::shared_ptr<Log> log;
};

TEST(ZTLiveCellBean, RecordingGoesThroughTheWindowsRecorder) {
  auto log = std::make_shared<FakeRecorder::Log>();
  // Installed before the window is built because the constructor asks the maker only once; reset
  // to null afterwards so later windows have no recorder.
  ZTLiveCellBean::setRecorderMaker([log] { return std::make_unique<FakeRecorder>(log); });
  {
    ZTLiveCellBean cell;
    cell.picWith = 640;
    cell.picHeight = 360;
    cell.frameRate = 12;
    const uint8_t frame[3] = {0, 0, 1};
    cell.writeMP4DataBytes(frame, 3, 2, true, 0);  // not recording: nothing
    // With nothing recording, stopRecording returns false without calling the recorder, so no
    // close is logged.
    cell.stopRecording();                          // nothing to stop
    EXPECT_TRUE(cell.startRecording());
    cell.writeMP4DataBytes(frame, 3, 2, true, 90);
    // This start runs stopRecording first, which logs the first "close"; the destructor logs the
    // second.
    EXPECT_TRUE(cell.startRecording());  // a second start closes the first file
    cell.writeMP4DataBytes(frame, 2, 2, false, 180);
  }  // destruction stops the running recording
  ZTLiveCellBean::setRecorderMaker(nullptr);
  EXPECT_EQ(log->calls, (std::vector<std::string>{"open 640x360@12 mp4", "write 3 key", "close",
                                                  "open 640x360@12 mp4", "write 2", "close"}));
  const std::string t = ZTLiveCellBean::timeLocal();
  // Index 10 is the space between date and time, and index 19 is the dash before the milliseconds.
  ASSERT_EQ(t.size(), 23u) << t;
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[19], '-');
}

// What the first-picture observer was told, in order.
std::vector<std::string> g_firstPictures;

TEST(ZTLiveCellBean, AStoreTellsItsFirstPictureOnceUntilItsBuffersAreFreed) {
  // A lambda with no captures converts to the plain function pointer that the observer type
  // requires.
  ZTYUVFrameStore::setFirstPictureObserver(
      [](const ZTYUVFrameStore& store) { g_firstPictures.push_back(store.pictureStoreName()); });
  const Planes planes(8, 4, 0);
  ZTLiveCellBean cell;
  cell.liveIndex = 2;
  ZTPlayDataBean play;  // buffers from construction, none written yet
  // cellStatus is still 0 here; only reading checks readable(), not writing.
  EXPECT_TRUE(cell.writePicture(planes.picture()));
  // pictureWritten_ is already set, so this write reports nothing.
  EXPECT_TRUE(cell.writePicture(planes.picture()));
  EXPECT_TRUE(play.writePicture(planes.picture()));
  // freeBuffersLocked clears pictureWritten_, so the window's next write is reported again.
  cell.freeYUVBuff();  // the window stopped: its next stream starts afresh
  EXPECT_TRUE(cell.writePicture(planes.picture()));
  EXPECT_TRUE(play.writePicture(planes.picture()));
  ZTYUVFrameStore::setFirstPictureObserver(nullptr);
  EXPECT_TRUE(cell.writePicture(planes.picture()));
  EXPECT_EQ(g_firstPictures, (std::vector<std::string>{"live 2", "file", "live 2"}));
}

}  // namespace
}  // namespace pelora::app
