/*
 * Tests file_attributes and subpaths against real files in a temporary folder and, for the
 * fallback case, against procfs. The birth-time test sets the modification time far in the past,
 * so a creation date near now can only come from the birth time. That test skips itself where the
 * file system keeps no birth times. The remaining tests cover kinds, missing paths, unreadable
 * files, injected dates and listing order.
 */
#include "platform/runtime/files/file_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"

namespace pelora::platform {
namespace {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// 2016-03-05 10:11:12 UTC: a content date far from the birth of the file.
void set_mtime_2016(const std::string& path) {
  // The same moment is given for both access and modification time.
  const struct timespec times[2] = {{1457172672, 0}, {1457172672, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileAttributes, CreationDateIsTheBirthTimeNotTheContentsDate) {
  pelora::testing::TempDir dir;
  const std::string path = dir.file("2016-03-05 10-11-12-345.mp4");
  const double before = wall_now();
  write(path, std::string(1234, 'x'));
  set_mtime_2016(path);
  auto a = file_attributes(path);
  ASSERT_TRUE(a);
  if (!a->from_birth_time) GTEST_SKIP() << "the temporary folder's file system keeps no birth times";
  // Two seconds of slack on each side allow for the difference in granularity between the wall
  // clock and the file system's stamp.
  EXPECT_GE(a->creation_date, before - 2);
  EXPECT_LE(a->creation_date, wall_now() + 2);
  EXPECT_EQ(a->size, 1234);
  EXPECT_EQ(a->kind, FileKind::regular);
  EXPECT_TRUE(a->readable);
}

TEST(FileAttributes, WithoutABirthTimeTheModificationTimeStandsIn) {
  // procfs keeps no birth times.
  const std::string path = "/proc/self/status";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  auto a = file_attributes(path);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->from_birth_time);
  // The expected value is built from stat's own nanosecond field, so it must match the statx
  // fallback exactly.
  EXPECT_DOUBLE_EQ(a->creation_date, st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
  EXPECT_TRUE(a->readable);
}

TEST(FileAttributes, KindsMissingFilesAndInjectedDates) {
  pelora::testing::TempDir dir;
  std::filesystem::create_directory(dir.file("c.mp4"));
  write(dir.file("a.jpg"), "jpg");
  std::filesystem::create_symlink(dir.file("a.jpg"), dir.file("link.jpg"));
  EXPECT_EQ(file_attributes(dir.file("c.mp4"))->kind, FileKind::directory);
  EXPECT_EQ(file_attributes(dir.file("link.jpg"))->kind, FileKind::symlink);
  // A missing path and an empty one both give no attributes. The empty path is refused before
  // statx is called.
  EXPECT_FALSE(file_attributes(dir.file("gone.jpg")));
  EXPECT_FALSE(file_attributes(""));

  // With mode 0, access() refuses R_OK for other users. The mode is put back before the later
  // calls on the same file.
  if (geteuid() != 0) {  // root reads everything
    chmod(dir.file("a.jpg").c_str(), 0);
    EXPECT_FALSE(file_attributes(dir.file("a.jpg"))->readable);
    chmod(dir.file("a.jpg").c_str(), 0644);
  }

  set_creation_date_override(dir.file("a.jpg"), 1457172672.5);
  EXPECT_DOUBLE_EQ(file_attributes(dir.file("a.jpg"))->creation_date, 1457172672.5);
  EXPECT_EQ(file_attributes(dir.file("a.jpg"))->size, 3) << "only the date is injected";
  set_creation_date_override(dir.file("a.jpg"), std::nullopt);
  // After the override is removed, the file's own date returns, and it differs from the injected
  // one.
  EXPECT_NE(file_attributes(dir.file("a.jpg"))->creation_date, 1457172672.5);
  set_creation_date_override(dir.file("a.jpg"), 1.0);
  clear_creation_date_overrides();
  EXPECT_NE(file_attributes(dir.file("a.jpg"))->creation_date, 1.0);
}

TEST(FileAttributes, SubpathsAreRecursiveAndSortedByName) {
  pelora::testing::TempDir dir;
  std::filesystem::create_directories(dir.file("sub/deeper"));
  std::filesystem::create_directory(dir.file("c.mp4"));
  for (const char* f : {"b.avi", "a.JPG", "sub/d.jpg", "sub/deeper/e.mp4", "Z.jpg"}) write(dir.file(f), "x");
  // Byte order puts uppercase "Z.jpg" before the lowercase names, and each folder right before the
  // paths inside it.
  EXPECT_EQ(subpaths(dir.path()), (std::vector<std::string>{"Z.jpg", "a.JPG", "b.avi", "c.mp4", "sub", "sub/d.jpg",
                                                            "sub/deeper", "sub/deeper/e.mp4"}));
  EXPECT_TRUE(subpaths(dir.file("missing")).empty());
}

}  // namespace
}  // namespace pelora::platform
