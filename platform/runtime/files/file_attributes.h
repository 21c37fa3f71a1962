// What the file pages read of a file without opening it: its creation date,
// size, kind and whether it can be read, and the recursive listing of a
// folder. The creation date is the birth time where the file system keeps
// one (ext4, btrfs, xfs, tmpfs), else the time of the last change of the
// content, so a date exists for every file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelora::platform {

enum class FileKind { regular, directory, symlink, other };

struct FileAttributes {
  double creation_date = 0;  // seconds since 1970, with the fraction
  bool from_birth_time = false;  // false: the modification time stood in
  int64_t size = 0;              // bytes
  FileKind kind = FileKind::other;
  bool readable = false;
};

// The attributes of `path` (a symbolic link itself, not its target); none
// when the file does not exist or cannot be examined.
std::optional<FileAttributes> file_attributes(const std::string& path);

// Every path below `dir`, relative to it, recursively, sorted by name
// (byte order of the relative path, so a folder comes before its content).
// Symbolic links to folders are listed, not followed. Empty when `dir`
// cannot be read.
std::vector<std::string> subpaths(const std::string& dir);

// Tests: a creation date `path` reports instead of its own (seconds since
// 1970); none removes it. Cleared by clear_creation_date_overrides().
void set_creation_date_override(const std::string& path, std::optional<double> seconds);
void clear_creation_date_overrides();

}  // namespace pelora::platform
