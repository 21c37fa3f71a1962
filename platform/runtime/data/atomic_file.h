// Whole-file writes that never leave a half-written file behind: the bytes go
// to a temporary file beside the target, which replaces the target only once
// complete and flushed.
#pragma once

#include <functional>
#include <string>

namespace pelora::platform {

// Writes `bytes` to `path`, creating missing parent folders. With
// `owner_only` the file is readable and writable by its owner alone (0600)
// before any byte reaches it. Returns false (old file untouched) on failure.
bool atomic_write_file(const std::string& path, const std::string& bytes, bool owner_only = false);

// Reads a whole file; false when it cannot be opened.
bool read_whole_file(const std::string& path, std::string* out);

// Tests only: runs between writing the temporary file and putting it in
// place, so a test can stop the process there as a crash would.
void set_atomic_write_interruption_for_tests(std::function<void()> hook);

}  // namespace pelora::platform
