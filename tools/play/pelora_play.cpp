// pelora-play: opens a play port on a network stream (RTP or TS over UDP or
// TCP) and reports once a second what arrives: packets, bytes, bit rate and
// loss, and what the port decodes: pictures per second and their size. Ends
// after --seconds or on SIGINT/SIGTERM, closing the port cleanly.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/clock.h"
#include "player/core/player_sdk_func.h"
#include "tools/cli/stop_signals.h"

namespace {

// Shared by the packet callback, the decode callback and the once-a-second report in main; every
// counter is read on its own with relaxed order, so one report line may mix values taken at
// slightly different moments.
struct Counters {
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> rtp{0};
  std::atomic<uint64_t> ts{0};
  std::atomic<uint64_t> gaps{0};  // RTP sequence numbers that never came
  std::atomic<uint64_t> pictures{0};  // pictures out of the port's decoder
  std::atomic<uint32_t> width{0}, height{0};  // of the latest picture
  // Per payload type: the last sequence number (receive thread only).
  int last_seq[128];
  // -1 marks a payload type not seen yet, so the first packet of each type starts its sequence
  // instead of counting a gap; 128 slots cover the 7 bits kept by pkt[1] & 0x7F.
  Counters() {
    for (int& s : last_seq) s = -1;
  }
};

bool g_verbose = false;

// Lines at level 4 and above are always printed; lower levels only with --verbose.
int on_log(uint32_t level, uint32_t, uint32_t, const char*, uint32_t, const char* text) {
  if (g_verbose || level >= 4) std::fprintf(stderr, "player: %s\n", text);
  return 0;
}

// Every packet counts toward packets and bytes; a packet not marked SN_STREAM_TS is read as RTP
// only when it holds the 12-byte fixed header, so a shorter one counts toward neither kind.
int on_packet(SN_PORT, const uint8_t* pkt, uint32_t len, uint32_t type, void* user, uint32_t) {
  Counters* c = static_cast<Counters*>(user);
  c->packets.fetch_add(1, std::memory_order_relaxed);
  c->bytes.fetch_add(len, std::memory_order_relaxed);
  if (type == SN_STREAM_TS) {
    c->ts.fetch_add(1, std::memory_order_relaxed);
  } else if (len >= 12) {
    c->rtp.fetch_add(1, std::memory_order_relaxed);
    const int pt = pkt[1] & 0x7F;
    // Bytes 2 and 3 are the big-endian RTP sequence number.
    const int seq = (pkt[2] << 8) | pkt[3];
    const int last = c->last_seq[pt];
    if (last >= 0) {
      // The difference is taken modulo 65536, so a wrap counts correctly: last 65535, seq 1 gives
      // d=2, one packet missing. d=1 is the next in order, d=0 a repeat, and d of 0x8000 or more
      // is taken as an older packet and counts nothing.
      const int d = (seq - last) & 0xFFFF;
      if (d > 1 && d < 0x8000) c->gaps.fetch_add(static_cast<uint64_t>(d - 1), std::memory_order_relaxed);
    }
    c->last_seq[pt] = seq;
  }
  return 0;
}

// Runs on the port's decode thread: counting only, the picture is gone once
// this returns.
int on_picture(SN_PORT, SN_PICTURE_DATA_S* picture, void* user, uint32_t) {
  Counters* c = static_cast<Counters*>(user);
  c->width.store(picture->width, std::memory_order_relaxed);
  c->height.store(picture->height, std::memory_order_relaxed);
  c->pictures.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [options]\n"
               "  --udp PORT              receive UDP on local PORT (default transport)\n"
               "  --tcp HOST:PORT         connect over TCP and read \"$\"-framed packets\n"
               "  --local-ip IP           local address to bind (default any)\n"
               "  --group IP              UDP multicast group to join\n"
               "  --seconds N             stop after N seconds (default: until SIGINT/SIGTERM)\n"
               "  --buffer N              packet buffer depth (1000..5000, default 2000)\n"
               "  --verbose               print every library log line\n"
               "Each second: packets, bytes, bit rate, loss, and the decoded pictures per second\n"
               "with their size (video streams).\n"
               "Exit status: 0 when packets arrived, 2 when none did, 1 on errors.\n",
               argv0);
}

// errno catches strtoul's ERANGE, *end rejects trailing text such as "5s", and the explicit bound
// matters where unsigned long is wider than 32 bits.
bool parse_u32(const char* s, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (errno || !end || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // seconds 0 means run until a stop signal; depth 2000 is the default the usage text gives.
  uint32_t udp_port = 0, seconds = 0, depth = 2000;
  std::string tcp_host, local_ip, group;
  uint32_t tcp_port = 0;
  bool tcp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // A missing, malformed or too-large value fails this test and falls through to the final
    // branch, so "--udp 70000" prints the usage and exits 1.
    if (a == "--udp" && v && parse_u32(v, &udp_port) && udp_port <= 65535) {
      ++i;
    } else if (a == "--tcp" && v) {
      const std::string hp = v;
      const size_t colon = hp.rfind(':');
      if (colon == std::string::npos || !parse_u32(hp.c_str() + colon + 1, &tcp_port) || tcp_port > 65535) {
        usage(argv[0]);
        return 1;
      }
      tcp_host = hp.substr(0, colon);
      tcp = true;
      ++i;
    } else if (a == "--local-ip" && v) {
      local_ip = v;
      ++i;
    } else if (a == "--group" && v) {
      group = v;
      ++i;
    } else if (a == "--seconds" && v && parse_u32(v, &seconds)) {
      ++i;
    } else if (a == "--buffer" && v && parse_u32(v, &depth)) {
      ++i;
    } else if (a == "--verbose") {
      g_verbose = true;
    } else {
      usage(argv[0]);
      // --help and -h exit 0; any other unknown option, or one missing its value, exits 1.
      return a == "--help" || a == "-h" ? 0 : 1;
    }
  }
  // With both --tcp and --udp given, TCP is used.
  if (!tcp && udp_port == 0) {
    usage(argv[0]);
    return 1;
  }

  // Signals are taken by the main loop only; the library's threads inherit
  // the blocked mask.
  const sigset_t stop_signals = pelora::tools::block_stop_signals();

  SNPlayer_SetWriteLogCB(on_log);
  if (!SNPlayer_Init()) {
    std::fprintf(stderr, "SNPlayer_Init failed: %u\n", SNPlayer_GetLastError());
    return 1;
  }
  SN_PORT port;
  if (!SNPlayer_AllocPort(&port)) {
    std::fprintf(stderr, "SNPlayer_AllocPort failed: %u\n", SNPlayer_GetLastError());
    return 1;
  }
  Counters counters;
  int rc = 1;
  // &counters is the user pointer of both callbacks, so counters must outlive the stream; it is
  // closed at the end of this block, while counters is still in scope.
  if (SNPlayer_SetPacketBuffer(port, depth, 0) && SNPlayer_SetSourceMediaDataCB(port, on_packet, 1, &counters) &&
      SNPlayer_SetDecodeVideoMediaDataCB(port, on_picture, 1, &counters)) {
    const int opened =
        tcp ? SNPlayer_OpenNetStream(port, local_ip.c_str(), 0, tcp_host.c_str(), static_cast<uint16_t>(tcp_port),
                                     SN_TRANSPORT_TCP)
            : SNPlayer_OpenNetStream(port, local_ip.c_str(), static_cast<uint16_t>(udp_port),
                                     group.empty() ? "" : group.c_str(), static_cast<uint16_t>(udp_port),
                                     SN_TRANSPORT_UDP);
    if (!opened) {
      std::fprintf(stderr, "SNPlayer_OpenNetStream failed: %u\n", SNPlayer_GetLastError());
    } else {
      // The tests wait for "receiving" in this line before they send; the flush gets it out even
      // when stdout goes to a file.
      std::printf("pelora-play: port %u receiving %s %s%s%u\n", port, tcp ? "TCP from" : "UDP on",
                  tcp ? tcp_host.c_str() : (group.empty() ? "" : group.c_str()), tcp || !group.empty() ? ":" : "",
                  tcp ? tcp_port : udp_port);
      std::fflush(stdout);
      uint64_t last_bytes = 0, last_pictures = 0;
      pelora::tools::StopSignals stop(stop_signals);
      // Reports are due whole seconds after the start, however long one took.
      const int64_t start_ms = pelora::clock().now_ms();
      for (uint32_t second = 1;; ++second) {
        if (const char* sig = stop.wait_until(start_ms + int64_t{second} * 1000)) {
          std::printf("pelora-play: %s, stopping\n", sig);
          break;
        }
        // Each value is loaded once, so the rate printed and the value kept for the next second's
        // difference are the same.
        const uint64_t bytes = counters.bytes.load();
        const uint64_t pictures = counters.pictures.load();
        uint32_t bps = 0, total = 0, lost = 0;
        SNPlayer_GetBitRate(port, &bps);
        SNPlayer_GetLostPacketRate(port, &total, &lost);
        // The rate is one second's new bytes times 8 over 1000: 62500 new bytes print 500.0
        // kbit/s.
        std::printf("t=%us packets=%" PRIu64 " bytes=%" PRIu64 " rate=%.1fkbit/s port-rate=%.1fkbit/s "
                    "loss=%u/%u (5 s) rtp-gaps=%" PRIu64 " kind=%s pictures=%" PRIu64 " pictures/s=%" PRIu64
                    " size=%ux%u\n",
                    second, counters.packets.load(), bytes, static_cast<double>(bytes - last_bytes) * 8 / 1000.0,
                    bps / 1000.0, lost, total, counters.gaps.load(),
                    counters.ts.load() ? (counters.rtp.load() ? "RTP+TS" : "TS") : (counters.rtp.load() ? "RTP" : "-"),
                    pictures, pictures - last_pictures, counters.width.load(), counters.height.load());
        std::fflush(stdout);
        last_bytes = bytes;
        last_pictures = pictures;
        // With --seconds 2 the lines t=1s and t=2s are printed and the loop ends; with 0 only a
        // signal ends it.
        if (seconds && second >= seconds) break;
      }
      SNPlayer_CloseNetStream(port);
      // 0 when any packet arrived, 2 when none did; setup failures above leave 1.
      rc = counters.packets.load() ? 0 : 2;
      std::printf("pelora-play: done, %" PRIu64 " packets, %" PRIu64 " bytes, %" PRIu64 " missing RTP packets, %" PRIu64
                  " pictures decoded (%ux%u)\n",
                  counters.packets.load(), counters.bytes.load(), counters.gaps.load(), counters.pictures.load(),
                  counters.width.load(), counters.height.load());
    }
  }
  // Reached on every path after a successful alloc, including when setup or the open failed.
  SNPlayer_FreePort(port);
  return rc;
}
