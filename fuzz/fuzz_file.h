// Fuzz input as a file: parsers that read through FILE* or a path get the
// bytes in an anonymous memory file, so nothing lands on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pelora::fuzz {

class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }
  // A path that opens the same bytes (through /proc/self/fd).
  const std::string& path() const { return path_; }
  // A stream positioned at the start; closed with the object.
  FILE* stream();

 private:
  int fd_ = -1;
  std::string path_;
  FILE* stream_ = nullptr;
};

}  // namespace pelora::fuzz
