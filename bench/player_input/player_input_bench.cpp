// Input-stream ports: packets per second accepted and handed to the
// source-data callback on one core, memory one open port costs, and the
// number of heap allocations made while packets flow (the rule: none).
//
// Run by hand from a release build:
//   build/release/bench/player_input/player_input_bench
// PELORA_BENCH_ALL_CORES=1 lets the feeding and decode threads use all cores.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "common/sanitizers.h"
#include "player/core/player_manager.h"
#include "player/core/player_sdk_func.h"

// ---------------------------------------------------------- allocation count
// Every malloc family call and operator new is counted while counting is on.
// Sanitizer builds have their own allocator, so the hooks are left out there.
#if defined(PELORA_BUILT_WITH_ASAN)
#define PELORA_COUNT_ALLOCS 0
#else
#define PELORA_COUNT_ALLOCS 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocs{0};
std::atomic<uint64_t> g_alloc_bytes{0};
}  // namespace

#if PELORA_COUNT_ALLOCS
namespace {
inline void count(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_alloc_bytes.fetch_add(n, std::memory_order_relaxed);
  }
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
  count(n);
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  count(a * b);
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  count(n);
  return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  count(n);
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(size_t align, size_t n) {
  count(n);
  return __libc_memalign(align, n);
}
}
void* operator new(size_t n) {
  count(n);
  void* p = __libc_malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  count(n);
  return __libc_malloc(n);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
#endif

namespace {

int quiet_log(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char*) { return 0; }

std::atomic<uint64_t> g_cb_packets{0};
int on_source(SN_PORT, const uint8_t*, uint32_t, uint32_t, void*, uint32_t) {
  g_cb_packets.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// An H.264 RTP packet of `size` bytes; every tenth ends a frame.
std::vector<uint8_t> rtp_packet(uint16_t seq, size_t size) {
  std::vector<uint8_t> p(size, 0x5A);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>(((seq % 10) == 9 ? 0x80 : 0) | 96);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[12] = 0x7C;  // FU-A
  p[13] = 0x01;
  return p;
}

// Feeds one input-stream port. range(0): packet size; range(1): continue
// flag of the source-data callback (0: callback only, 1: on into the packet
// buffer, which the decode thread drains).
void BM_InputStream(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const uint32_t cont = static_cast<uint32_t>(state.range(1));
  SN_PORT port;
  if (!SNPlayer_AllocPort(&port)) {
    state.SkipWithError("no port");
    return;
  }
  SNPlayer_SetPacketBuffer(port, 2000, 0);
  SNPlayer_SetSourceMediaDataCB(port, on_source, cont, nullptr);
  SNPlayer_SetPictureFluency(port, 0);  // as the VMS SDK runs its ports
  SNPlayer_OpenInputStream(port, nullptr, 0);
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t i = 0; i < 1000; ++i) packets.push_back(rtp_packet(i, size));
  size_t i = 0;
  g_cb_packets = 0;
  for (auto _ : state) {
    const auto& p = packets[i++ % packets.size()];
    if (!SNPlayer_InputMediaData(port, p.data(), static_cast<uint32_t>(p.size()))) {
      state.SkipWithError("input failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["callbacks"] = static_cast<double>(g_cb_packets.load());
  SNPlayer_FreePort(port);
}
BENCHMARK(BM_InputStream)
    ->ArgNames({"bytes", "continue"})
    ->Args({200, 0})
    ->Args({1400, 0})
    ->Args({1400, 1})
    ->Args({8000, 1})
    ->UseRealTime();

long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory of open ports: heap requested by Open, and resident growth once the
// packet buffer has been filled once (the 2 MiB frame buffer stays untouched
// until frames are assembled in it). Figures per port, as counters.
void BM_MemoryPerOpenPort(benchmark::State& state) {
  constexpr int kPorts = 8;
  for (auto _ : state) {
    SN_PORT ports[kPorts];
    const uint64_t bytes_before = g_alloc_bytes.load();
    const long rss_before = rss_kb();
    g_counting = true;
    for (auto& p : ports) {
      SNPlayer_AllocPort(&p);
      SNPlayer_SetPacketBuffer(p, 2000, 0);
      SNPlayer_SetSourceMediaDataCB(p, on_source, 1, nullptr);
      SNPlayer_OpenInputStream(p, nullptr, 0);
    }
    g_counting = false;
    const long rss_open = rss_kb();
    const auto pkt = rtp_packet(1, 1400);
    for (auto& p : ports)
      for (int i = 0; i < 2000; ++i) SNPlayer_InputMediaData(p, pkt.data(), static_cast<uint32_t>(pkt.size()));
    const long rss_fed = rss_kb();
    for (auto& p : ports) SNPlayer_FreePort(p);
    if (PELORA_COUNT_ALLOCS)
      state.counters["heap_KiB"] = static_cast<double>(g_alloc_bytes.load() - bytes_before) / kPorts / 1024.0;
    state.counters["rss_open_KiB"] = static_cast<double>(rss_open - rss_before) / kPorts;
    state.counters["rss_filled_KiB"] = static_cast<double>(rss_fed - rss_before) / kPorts;
    state.counters["record_B"] = sizeof(PLAYER_PORT_S);
  }
}
BENCHMARK(BM_MemoryPerOpenPort)->Iterations(1);

// Heap allocations while packets flow through an open port: the source-data
// callback, the packet buffer (with packets spanning several slots) and the
// decode thread. The rule is none; allocs must read 0.
void BM_AllocationsWhileFeeding(benchmark::State& state) {
  for (auto _ : state) {
    SN_PORT port;
    SNPlayer_AllocPort(&port);
    SNPlayer_SetPacketBuffer(port, 2000, 0);
    SNPlayer_SetSourceMediaDataCB(port, on_source, 1, nullptr);
    SNPlayer_SetPictureFluency(port, 0);
    SNPlayer_OpenInputStream(port, nullptr, 0);
    std::vector<std::vector<uint8_t>> packets;
    for (uint16_t i = 0; i < 100; ++i) packets.push_back(rtp_packet(i, 1400));
    packets.push_back(rtp_packet(100, 9000));
    for (const auto& p : packets) SNPlayer_InputMediaData(port, p.data(), static_cast<uint32_t>(p.size()));
    constexpr int kPackets = 200000;
    g_allocs = 0;
    g_counting = true;
    for (int i = 0; i < kPackets; ++i) {
      const auto& p = packets[static_cast<size_t>(i) % packets.size()];
      SNPlayer_InputMediaData(port, p.data(), static_cast<uint32_t>(p.size()));
    }
    g_counting = false;
    SNPlayer_FreePort(port);
    state.counters["packets"] = kPackets;
    if (PELORA_COUNT_ALLOCS)
      state.counters["allocs"] = static_cast<double>(g_allocs.load());
    else
      state.SkipWithError("allocations are not counted in sanitizer builds");
  }
}
BENCHMARK(BM_AllocationsWhileFeeding)->Iterations(1)->UseRealTime();

// Feeding and decode threads share one core unless PELORA_BENCH_ALL_CORES is
// set; the library starts once, quietly.
struct Setup {
  Setup() {
    if (!std::getenv("PELORA_BENCH_ALL_CORES")) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      sched_setaffinity(0, sizeof one, &one);  // threads created later inherit it
    }
    SNPlayer_SetWriteLogCB(quiet_log);
    SNPlayer_Init();
  }
} g_setup;

}  // namespace

BENCHMARK_MAIN();
