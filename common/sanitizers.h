#pragma once
// Which sanitizer a file is built with, under GCC (which defines
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__) and clang (which answers
// __has_feature instead).
#if defined(__SANITIZE_ADDRESS__)
#define PELORA_BUILT_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORA_BUILT_WITH_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define PELORA_BUILT_WITH_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELORA_BUILT_WITH_TSAN 1
#endif
#endif
