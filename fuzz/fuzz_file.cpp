/*
 * Holds the input in an anonymous memory file, rewound and reachable by its /proc/self/fd path;
 * any failure aborts the run.
 */
#include "fuzz/fuzz_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace pelora::fuzz {

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
  fd_ = memfd_create("fuzz", 0);
  if (fd_ < 0) std::abort();
  // Short writes are retried until every byte is in; a zero or failed write aborts.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  ::lseek(fd_, 0, SEEK_SET);
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (stream_) std::fclose(stream_);
  ::close(fd_);
}

FILE* MemoryFile::stream() {
  if (!stream_) stream_ = std::fopen(path_.c_str(), "rb");
  if (!stream_) std::abort();
  return stream_;
}

}  // namespace pelora::fuzz
