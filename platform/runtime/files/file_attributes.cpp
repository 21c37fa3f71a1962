/*
 * Reads a file's attributes with statx and lists folders with std::filesystem. file_attributes
 * prefers the birth time, falls back to the modification time, and then applies any creation date
 * set by set_creation_date_override. The overrides live in one process-wide map guarded by
 * g_override_mu, and every reader and writer of the map locks it.
 */
#include "platform/runtime/files/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace pelora::platform {

namespace {

std::mutex g_override_mu;
std::map<std::string, double>& overrides() {
  // Allocated and never freed, so the map stays usable even during static destruction.
  static auto* m = new std::map<std::string, double>;  // lives as long as the process
  return *m;
}

double seconds_of(const struct statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

FileKind kind_of(uint16_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace

std::optional<FileAttributes> file_attributes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct statx st {};
  // AT_SYMLINK_NOFOLLOW makes a link report its own attributes rather than its target's.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0)
    return std::nullopt;
  FileAttributes a;
  a.kind = kind_of(st.stx_mode);
  a.size = static_cast<int64_t>(st.stx_size);
  // Some file systems answer the mask bit with a zero time for files made
  // before they kept birth times; such a time is as good as none.
  const bool has_birth = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  a.from_birth_time = has_birth;
  a.creation_date = has_birth ? seconds_of(st.stx_btime) : seconds_of(st.stx_mtime);
  a.readable = access(path.c_str(), R_OK) == 0;
  {
    std::lock_guard<std::mutex> g(g_override_mu);
    auto it = overrides().find(path);
    // Only the date is replaced; kind, size and readability stay those of the file.
    if (it != overrides().end()) a.creation_date = it->second;
  }
  return a;
}

std::vector<std::string> subpaths(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // Folders that cannot be entered are skipped rather than ending the listing.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  // An error while advancing ends the listing and keeps the paths gathered so far.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path().lexically_relative(dir).string());
  }
  // A plain string sort compares bytes, so "Z.jpg" comes before "a.JPG". A folder's name is a
  // prefix of its contents' paths, so it comes before them.
  std::sort(out.begin(), out.end());
  return out;
}

void set_creation_date_override(const std::string& path, std::optional<double> seconds) {
  std::lock_guard<std::mutex> g(g_override_mu);
  if (seconds)
    overrides()[path] = *seconds;
  else
    overrides().erase(path);
}

void clear_creation_date_overrides() {
  std::lock_guard<std::mutex> g(g_override_mu);
  overrides().clear();
}

}  // namespace pelora::platform
