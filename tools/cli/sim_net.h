// Small socket and parsing helpers shared by the simulated devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelora::tools {

// A listening TCP socket on addr:port (port 0: any); `bound` gets the port.
// -1 with `error` set on failure.
int listen_on(const std::string& addr, uint16_t port, uint16_t& bound, std::string& error);
// Writes all of `n` bytes (retrying on EINTR, no SIGPIPE); false on failure.
bool write_all(int fd, const void* data, size_t n);
// A decimal number of at most `max`; false for anything else.
bool parse_uint(const std::string& s, uint64_t max, uint64_t& out);
// The blank-separated words of a line.
std::vector<std::string> split_words(const std::string& line);

}  // namespace pelora::tools
