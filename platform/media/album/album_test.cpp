/*
 * Tests the desktop album against a temporary folder, and the fake album reached through shared().
 * The fixture writes a small JPEG and a one-second MP4 made by ffmpeg, both with the same stem, so
 * the expected album listings can be compared name by name. wait_for starts a save, drains the
 * main queue until the completion has run, and returns how often it ran together with its error
 * text.
 */
#include "platform/media/album/album.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"
#include "platform/media/image/image_io.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/testing/driver.h"

namespace pelora::media {
namespace {

namespace fs = std::filesystem;

// Sorted so comparisons do not depend on directory order. A missing folder yields an empty list,
// because the error code absorbs the failure.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// Saves and waits for the completion on the main queue; returns the error text.
struct Outcome {
  int calls = 0;
  std::string error;
};
// The completion is posted to the main queue, so the queue must be drained while polling. The
// final drain lets an unexpected second call show up in calls.
Outcome wait_for(const std::function<void(AlbumCompletion)>& start) {
  Outcome o;
  start([&o](const std::string& e) {
    ++o.calls;
    o.error = e;
  });
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    platform::drain_main_queue();
    return o.calls > 0;
  }));
  platform::drain_main_queue();
  return o;
}

class AlbumTest : public ::testing::Test {
 protected:
  ui::Driver driver;
  pelora::testing::TempDir dir;
  // Both files share one stem, so a save of each lands under that stem and differs only in
  // extension.
  std::string jpeg_path = dir.file("2016-03-05 10-11-12-345.jpg");
  std::string mp4_path = dir.file("2016-03-05 10-11-12-345.mp4");
  void SetUp() override {
    // The picture is 40 pixels wide, which the read-back at the end of the first test checks.
    write_bytes(jpeg_path, encode_jpeg(ui::Image::filled({40, 30}, ui::Color::from_hex("#4a96e5")), 0.9));
    // A real recording: the album copies it byte for byte.
    ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                    "-t", "1", "-pix_fmt", "yuv420p", mp4_path}),
              0);
  }
};

// The cases run in order, and each listing includes earlier saves. The repeated video gets the "
// 2" suffix, and the picture made in memory has no file source, so it becomes IMG.jpg.
TEST_F(AlbumTest, SavesLandOnceEachAndNeverOverwrite) {
  const std::string album = dir.file("Pictures/Pelora");
  DesktopPhotoAlbum desktop(album);
  struct Case {
    const char* what;
    std::function<void(AlbumCompletion)> save;
    std::vector<std::string> files_after;
  };
  const Case cases[] = {
      {"picture", [&](AlbumCompletion d) { desktop.save_image(ui::Image::from_file(jpeg_path), std::move(d)); },
       {"2016-03-05 10-11-12-345.jpg"}},
      {"video", [&](AlbumCompletion d) { desktop.save_video(mp4_path, std::move(d)); },
       {"2016-03-05 10-11-12-345.jpg", "2016-03-05 10-11-12-345.mp4"}},
      {"the same video again", [&](AlbumCompletion d) { desktop.save_video(mp4_path, std::move(d)); },
       {"2016-03-05 10-11-12-345 2.mp4", "2016-03-05 10-11-12-345.jpg", "2016-03-05 10-11-12-345.mp4"}},
      {"a picture made in memory", [&](AlbumCompletion d) {
         desktop.save_image(ui::Image::filled({8, 8}, ui::Color::black()), std::move(d));
       },
       {"2016-03-05 10-11-12-345 2.mp4", "2016-03-05 10-11-12-345.jpg", "2016-03-05 10-11-12-345.mp4", "IMG.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = wait_for(c.save);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(listing(album), c.files_after);
  }
  // Both copies must match the source byte for byte, including the one saved under a suffixed
  // name.
  EXPECT_EQ(pelora::testing::read_file(album + "/2016-03-05 10-11-12-345.mp4"), pelora::testing::read_file(mp4_path));
  EXPECT_EQ(pelora::testing::read_file(album + "/2016-03-05 10-11-12-345 2.mp4"), pelora::testing::read_file(mp4_path));
  const ui::Image back = ui::Image::from_file(album + "/2016-03-05 10-11-12-345.jpg");
  // The picture was re-encoded, so only its size is compared, not its bytes.
  EXPECT_EQ(back.pixel_width(), 40);
}

TEST_F(AlbumTest, AReadOnlyFolderOrAMissingVideoReportsAnError) {
  const std::string album = dir.file("ro");
  fs::create_directory(album);
  // Removing write permission makes file creation inside the folder fail for a non-root user.
  chmod(album.c_str(), 0555);
  // Root writes through permissions: the immutable attribute holds it too.
  const bool immutable = geteuid() == 0 && pelora::testing::run({"chattr", "+i", album}) == 0;
  // Root can write through 0555, so without the immutable attribute the folder cannot be made
  // unwritable and the test skips.
  if (geteuid() == 0 && !immutable) GTEST_SKIP() << "root and no immutable attribute here";
  DesktopPhotoAlbum desktop(album);
  const std::function<void(AlbumCompletion)> saves[] = {
      [&](AlbumCompletion d) { desktop.save_image(ui::Image::from_file(jpeg_path), std::move(d)); },
      [&](AlbumCompletion d) { desktop.save_video(mp4_path, std::move(d)); },
  };
  for (const auto& save : saves) {
    const Outcome o = wait_for(save);
    EXPECT_EQ(o.calls, 1);
    EXPECT_NE(o.error, "");
  }
  // Neither failed save leaves a file behind.
  EXPECT_TRUE(listing(album).empty());
  // Restores write access so the temporary folder can be removed afterwards.
  if (immutable) pelora::testing::run({"chattr", "-i", album});
  chmod(album.c_str(), 0755);

  DesktopPhotoAlbum writable(dir.file("ok"));
  // A missing source fails at open, before any name is claimed.
  EXPECT_NE(wait_for([&](AlbumCompletion d) { writable.save_video(dir.file("gone.mp4"), std::move(d)); }).error, "");
  // A directory opens read-only but fails the regular-file check.
  EXPECT_NE(wait_for([&](AlbumCompletion d) { writable.save_video(dir.path(), std::move(d)); }).error, "")
      << "a folder is no video";
  // Both saves fail before save_into runs, so the folder is never created and its listing is
  // empty.
  EXPECT_TRUE(listing(dir.file("ok")).empty()) << "nothing half written stays behind";
}

TEST_F(AlbumTest, TheFakeRecordsAndTheTestFinishes) {
  FakePhotoAlbum fake;
  // install(nullptr) below restores the default, which the last check confirms by comparing
  // addresses.
  PhotoAlbum::install(&fake);
  std::vector<std::string> heard;
  PhotoAlbum::shared().save_video(mp4_path, [&](const std::string& e) { heard.push_back("video:" + e); });
  PhotoAlbum::shared().save_image(ui::Image::from_file(jpeg_path), [&](const std::string& e) { heard.push_back("image:" + e); });
  PhotoAlbum::install(nullptr);
  ASSERT_EQ(fake.saves().size(), 2u);
  EXPECT_TRUE(fake.saves()[0].video);
  EXPECT_EQ(fake.saves()[0].path, mp4_path);
  EXPECT_EQ(fake.saves()[1].path, jpeg_path);
  // The fake runs no completion until the test calls finish.
  EXPECT_TRUE(heard.empty());
  // Saves are finished out of order, so the completion order follows the finish calls, not the
  // order the saves were made.
  EXPECT_TRUE(fake.finish(1, "no room"));
  EXPECT_TRUE(fake.finish(0));
  // A save that is already finished returns false and adds no second completion.
  EXPECT_FALSE(fake.finish(0));
  EXPECT_EQ(heard, (std::vector<std::string>{"image:no room", "video:"}));
  EXPECT_NE(&PhotoAlbum::shared(), &fake);
}

}  // namespace
}  // namespace pelora::media
