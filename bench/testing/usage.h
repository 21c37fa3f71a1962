#pragma once
// Every benchmark answers -h / --help with what it measures and its options,
// and starts nothing: a benchmark asked for help must not log in to devices,
// start simulators or take the machine for minutes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelora::bench {

inline void answer_help(int argc, char** argv, const char* options, const char* what) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
    const char* slash = std::strrchr(argv[0], '/');
    std::printf("usage: %s %s\n%s\n", slash ? slash + 1 : argv[0], options, what);
    std::exit(0);
  }
}

}  // namespace pelora::bench
