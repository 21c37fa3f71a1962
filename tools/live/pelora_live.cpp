// pelora-live: logs in to a VMP device, shows what the device says it is,
// watches up to four of its channels live through the device SDK's own play
// ports and reports once a second what each of them decodes; on the way it
// moves PTZ once and calls a preset. --seconds after every channel showed its
// first picture (or on SIGINT/SIGTERM) it stops every live view, logs out and
// ends every library thread.
//
// The device SDK and its decoders print their log lines on standard output;
// they are moved to --sdk-log (or discarded), or to standard error with
// --verbose, so that standard output carries this tool's report only.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "tools/cli/stop_signals.h"

namespace {

constexpr uint32_t kMaxChannels = 4;
// The PTZ move sent once: command word and speed as the device takes them.
constexpr uint32_t kPtzMove = 0x0402;
constexpr uint32_t kPtzSpeed = 5;
constexpr uint32_t kPreset = 1;

// One watched channel. The counters are written by the port's threads
// (through the live-view trampolines) and read by the main loop.
struct Channel {
  uint32_t number = 0;  // device channel, from 1
  bool live = false;    // the live view runs
  int32_t handle = -1;
  std::atomic<uint64_t> pictures{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint32_t> width{0}, height{0};
  std::atomic<int32_t> seen_handle{0};  // the handle the latest picture came with
  // Main loop only.
  uint64_t prev_pictures = 0, prev_bytes = 0;
};
Channel g_channels[kMaxChannels];

// Exceptions of the SDK, reported by the main loop.
std::mutex g_events_mu;
std::vector<std::string> g_events;
std::atomic<bool> g_device_lost{false};

FILE* g_out = nullptr;  // this tool's report (the original standard output)
bool g_verbose = false;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(g_out, fmt, ap);
  va_end(ap);
  std::fflush(g_out);
}

Channel* channel_of(uintptr_t user) { return user < kMaxChannels ? &g_channels[user] : nullptr; }

// Decoded pictures: counted, nothing else; the picture is gone on return.
int32_t on_picture(int32_t handle, XP_PICTURE_DATA_S* picture, uint32_t user, uint32_t) {
  Channel* c = channel_of(user);
  if (c == nullptr) return 0;
  c->width.store(picture->ulWidth, std::memory_order_relaxed);
  c->height.store(picture->ulHeight, std::memory_order_relaxed);
  c->seen_handle.store(handle, std::memory_order_relaxed);
  c->pictures.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Received packets, for the bit rate.
int32_t on_packet(int32_t, uint8_t*, uint32_t len, uint32_t, void* user, void*) {
  Channel* c = channel_of(reinterpret_cast<uintptr_t>(user));
  if (c != nullptr) c->bytes.fetch_add(len, std::memory_order_relaxed);
  return 0;
}

void on_exception(int32_t type, int32_t user_id, int32_t handle, void*) {
  char text[160];
  if (type == SYRVEX_EXCEPTION_DEVICE_LOST) {
    g_device_lost = true;
    std::snprintf(text, sizeof text, "device lost (user %d): it stopped answering keep-alives", user_id);
  } else if (type == 400) {
    std::snprintf(text, sizeof text, "live view %d failed: its media stream ended, the device stream was stopped",
                  handle);
  } else {
    std::snprintf(text, sizeof text, "exception %d (user %d, handle %d)", type, user_id, handle);
  }
  std::lock_guard<std::mutex> lock(g_events_mu);
  g_events.push_back(text);
}

// The player library's log writer: into the SDK log like the rest.
int on_player_log(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char* text) {
  std::fprintf(stdout, "player: %s\n", text);
  return 0;
}

// FFmpeg's own messages (decoder warnings at stream starts and ends).
void on_av_log(void* avcl, int level, const char* fmt, va_list ap) {
  if (level > av_log_get_level()) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, ap, line, sizeof line, &prefix);
  std::fprintf(stdout, "ffmpeg: %s", line);
}

const char* login_error_text(uint32_t code) {
  switch (code) {
    case 101: return "wrong user name or password";
    case 102: return "the device has too many logins";
    case 104: return "the device does not know this user";
    case 801: return "the device refuses the password as too weak";
    case 17: return "cannot connect to the device";
    case 27: return "cannot reach the device (refused or no route)";
    case 19: return "the device did not answer in time";
    case 22: return "too many users logged in from this client";
    default: return "login refused";
  }
}

std::string result_text(uint32_t code) {
  if (code == 0) return "ok";
  return "failed (code " + std::to_string(code) + ")";
}

void usage(FILE* to, const char* argv0) {
  std::fprintf(to,
               "usage: %s --port PORT [options]\n"
               "  --host HOST        device address or name (default 127.0.0.1)\n"
               "  --port PORT        device's HTTP port; a device without web pages is reached on it directly\n"
               "  --user NAME        user name (default admin)\n"
               "  --password PW      password; else the environment variable PELORA_DEVICE_PASSWORD\n"
               "  --channels N       channels to watch, from channel 1 (default: all the device has, at most 4)\n"
               "  --seconds N        watch N seconds once every channel shows pictures (default 10)\n"
               "  --wait N           wait at most N seconds for the first pictures (default 10)\n"
               "  --tcp              media over TCP on the device port (default: RTP over UDP)\n"
               "  --no-ptz           send no PTZ move and no preset call\n"
               "  --sdk-log FILE     append the libraries' log lines to FILE (default: discarded)\n"
               "  --verbose          the libraries' log lines on standard error\n"
               "Each second: per channel the live handle, picture size, decoded pictures per second and\n"
               "bit rate, then the total. Exit status: 0 when every channel produced pictures, 2 when one\n"
               "did not, 1 on errors (bad arguments, failed login).\n",
               argv0);
}

bool parse_u32(const char* s, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (errno || !end || *end || s[0] == '-' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Overwrites a secret in place (also what /proc/PID/cmdline shows).
void wipe(char* s) {
  if (s == nullptr) return;
  volatile char* p = s;
  while (*p) *p++ = 'x';
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

struct Options {
  std::string host = "127.0.0.1";
  uint32_t port = 0;
  std::string user = "admin";
  std::string password;
  bool have_password = false;
  uint32_t channels = 0;  // 0: what the device has
  uint32_t seconds = 10;
  uint32_t wait = 10;
  bool tcp = false;
  bool ptz = true;
  std::string sdk_log;
};

// 0 to go on, else the exit status.
int parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--host" && v) {
      o.host = v;
      ++i;
    } else if (a == "--port" && v && parse_u32(v, &o.port) && o.port >= 1 && o.port <= 65535) {
      ++i;
    } else if (a == "--user" && v) {
      o.user = v;
      ++i;
    } else if (a == "--password" && v) {
      o.password = v;
      o.have_password = true;
      wipe(v);
      ++i;
    } else if (a == "--channels" && v && parse_u32(v, &o.channels) && o.channels >= 1) {
      ++i;
    } else if (a == "--seconds" && v && parse_u32(v, &o.seconds) && o.seconds >= 1) {
      ++i;
    } else if (a == "--wait" && v && parse_u32(v, &o.wait)) {
      ++i;
    } else if (a == "--tcp") {
      o.tcp = true;
    } else if (a == "--no-ptz") {
      o.ptz = false;
    } else if (a == "--sdk-log" && v) {
      o.sdk_log = v;
      ++i;
    } else if (a == "--verbose") {
      g_verbose = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout, argv[0]);
      return -1;
    } else {
      std::fprintf(stderr, "pelora-live: bad argument: %s\n", a.c_str());
      usage(stderr, argv[0]);
      return 1;
    }
  }
  if (o.port == 0) {
    std::fprintf(stderr, "pelora-live: --port is missing\n");
    usage(stderr, argv[0]);
    return 1;
  }
  if (!o.have_password) {
    const char* env = std::getenv("PELORA_DEVICE_PASSWORD");
    if (env != nullptr) {
      o.password = env;
      o.have_password = true;
    }
  }
  if (!o.have_password) {
    std::fprintf(stderr, "pelora-live: no password: give --password or set PELORA_DEVICE_PASSWORD\n");
    return 1;
  }
  return 0;
}

// Standard output becomes the libraries' log sink; the report keeps the
// original descriptor.
bool split_output(const Options& o) {
  const int report_fd = dup(STDOUT_FILENO);
  if (report_fd < 0) return false;
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  g_out = fdopen(report_fd, "w");
  if (g_out == nullptr) return false;
  int log_fd;
  if (g_verbose) {
    log_fd = dup(STDERR_FILENO);
  } else {
    log_fd = open(o.sdk_log.empty() ? "/dev/null" : o.sdk_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0600);
    if (log_fd < 0) {
      std::fprintf(stderr, "pelora-live: cannot open %s: %s\n", o.sdk_log.c_str(), std::strerror(errno));
      return false;
    }
  }
  std::fflush(stdout);
  const bool ok = dup2(log_fd, STDOUT_FILENO) >= 0;
  close(log_fd);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!g_verbose) av_log_set_callback(on_av_log);
  return ok;
}

// Starts the live view of one channel into its own play port.
bool start_channel(int32_t user_id, Channel& c, uint32_t index, bool tcp) {
  tagSYRVEXPreviewInfo preview{};
  preview.dwChannelID = c.number;
  preview.dwStreamType = 1;
  preview.dwLinkMode = tcp ? 1 : 0;
  preview.dwStartDelay = 300;
  preview.dwPacketBufNum = 500;
  const int32_t handle = SYRVEX_RealPlay(user_id, &preview, on_packet, reinterpret_cast<void*>(uintptr_t{index}));
  if (handle < 0) {
    say("live: ch%u: start failed (code %u)\n", c.number, SYRVEX_GetLastError());
    return false;
  }
  c.live = true;
  c.handle = handle;
  if (SYRVEX_SetDecodeVideoMediaDataCB(handle, on_picture, static_cast<int32_t>(index)) != TRUE)
    say("live: ch%u: pictures cannot be delivered (code %u)\n", c.number, SYRVEX_GetLastError());
  say("live: ch%u handle %d, %s\n", c.number, handle,
      tcp ? "media interleaved on a TCP connection to the device port" : "media RTP over UDP");
  return true;
}

void stop_channel(Channel& c) {
  if (!c.live) return;
  // A lost device's live views went with it already.
  if (!g_device_lost && SYRVEX_StopRealPlay(c.handle) != TRUE)
    say("live: ch%u: stop %s\n", c.number, result_text(SYRVEX_GetLastError()).c_str());
}

void print_events() {
  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> lock(g_events_mu);
    events.swap(g_events);
  }
  for (const std::string& e : events) say("event: %s\n", e.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const int rc = parse_args(argc, argv, opt); rc != 0) return rc < 0 ? 0 : rc;

  // Signals are taken by the main loop only; every library thread inherits
  // the blocked mask.
  pelora::tools::StopSignals stop_signals(pelora::tools::block_stop_signals());
  if (!stop_signals.ok() || !split_output(opt)) {
    std::fprintf(stderr, "pelora-live: cannot set up: %s\n", std::strerror(errno));
    return 1;
  }

  if (SYRVEX_Init() != TRUE) {
    say("pelora-live: the device SDK cannot start (error %u)\n", SYRVEX_GetLastError());
    return 1;
  }
  // The play ports' decoder lines go into the SDK log like the rest.
  XPlayer_SetWriteLogCB(on_player_log);
  SYRVEX_SetExceptionCallBack(0, nullptr, on_exception, nullptr);

  tagSYRVEXDeviceInfo info{};
  const int32_t user_id =
      SYRVEX_Login(opt.host.c_str(), static_cast<uint16_t>(opt.port), opt.user.c_str(), opt.password.c_str(), &info);
  wipe(opt.password);
  if (user_id < 0) {
    const uint32_t code = SYRVEX_GetLastError();
    say("pelora-live: login to %s:%u as %s failed: %s (error %u)\n", opt.host.c_str(), opt.port, opt.user.c_str(),
        login_error_text(code), code);
    SDK_Cleanup();
    return 1;
  }
  UserCB* user = nullptr;
  if (SDK_FindUserCB(user_id, &user) != 0) {
    say("pelora-live: the session of user %d is gone right after the login\n", user_id);
    SDK_Cleanup();
    return 1;
  }
  char name[33] = {};
  std::memcpy(name, info.byRes2 + 2, 32);
  say("pelora-live: logged in to %s:%u as %s (user %d)\n", user->szDevIp, opt.port, opt.user.c_str(), user_id);
  say("device: %s \"%s\", %u local channels, %u IP channels\n",
      info.byDeviceType == 1 ? "recorder" : ("type " + std::to_string(info.byDeviceType)).c_str(), name,
      static_cast<unsigned>(info.byChanNum), static_cast<unsigned>(info.byIPChanNum));

  const uint32_t on_device = info.byChanNum + info.byIPChanNum;
  uint32_t count = std::min(opt.channels ? opt.channels : on_device, kMaxChannels);
  if (count > on_device) {
    say("pelora-live: the device has %u channels; watching those\n", on_device);
    count = on_device;
  }
  for (uint32_t i = 0; i < count; ++i) {
    g_channels[i].number = i + 1;
    start_channel(user_id, g_channels[i], i, opt.tcp);
  }

  uint32_t ptz_channel = 0;
  for (uint32_t i = 0; i < count && ptz_channel == 0; ++i)
    if (g_channels[i].live) ptz_channel = g_channels[i].number;
  if (ptz_channel == 0) ptz_channel = 1;

  // A device takes a moment before its first pictures (encoders starting,
  // the first key frame); the watched seconds count from there.
  auto all_have_pictures = [&] {
    for (uint32_t i = 0; i < count; ++i)
      if (g_channels[i].live && g_channels[i].pictures.load() == 0) return false;
    return true;
  };
  uint32_t watch_from = 0;  // the second from which every channel shows pictures
  // Reports are due whole seconds after the start, however long one took.
  const int64_t start_ms = pelora::clock().now_ms();
  int64_t prev_ms = start_ms;
  const char* stopped_by = nullptr;
  for (uint32_t second = 1; !g_device_lost; ++second) {
    stopped_by = stop_signals.wait_until(start_ms + int64_t{second} * 1000);
    if (stopped_by != nullptr) break;
    const int64_t now_ms = pelora::clock().now_ms();
    const double span = static_cast<double>(std::max<int64_t>(now_ms - prev_ms, 1)) / 1000.0;
    prev_ms = now_ms;
    print_events();
    double total_kbit = 0, total_pps = 0;
    uint32_t port_bps_sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
      Channel& c = g_channels[i];
      if (!c.live) {
        say("t=%us ch%u not started\n", second, c.number);
        continue;
      }
      const uint64_t pictures = c.pictures.load(), bytes = c.bytes.load();
      const double pps = static_cast<double>(pictures - c.prev_pictures) / span;
      const double kbit = static_cast<double>(bytes - c.prev_bytes) * 8 / 1000.0 / span;
      c.prev_pictures = pictures;
      c.prev_bytes = bytes;
      tagSYRVEXStreamDiag diag{};
      if (SYRVEX_GetStreamDiagnosis(c.handle, &diag) == TRUE) port_bps_sum += diag.dwBitRate;
      total_kbit += kbit;
      total_pps += pps;
      const int32_t seen = c.seen_handle.load();
      say("t=%us ch%u handle=%d size=%ux%u pictures/s=%.0f pictures=%" PRIu64 " rate=%.1fkbit/s%s\n", second,
          c.number, c.handle, c.width.load(), c.height.load(), pps, pictures, kbit,
          seen != 0 && seen != c.handle ? " (pictures under another handle!)" : "");
    }
    say("t=%us total rate=%.1fkbit/s pictures/s=%.0f (play ports' own estimate %.1fkbit/s)\n", second, total_kbit,
        total_pps, port_bps_sum / 1000.0);
    if (watch_from == 0 && (all_have_pictures() || second >= opt.wait)) {
      watch_from = second;
      if (all_have_pictures()) {
        say("pelora-live: every channel shows pictures by t=%us; watching %u s more\n", second, opt.seconds);
      } else {
        say("pelora-live: no pictures on some channel after %u s; watching %u s anyway\n", opt.wait, opt.seconds);
      }
    }
    // The PTZ move goes out a few seconds into the watching.
    if (opt.ptz && watch_from != 0 && second == watch_from + std::min(3u, opt.seconds)) {
      const uint32_t move = VMP_PTZControl(ptz_channel, kPtzMove, 0, kPtzSpeed, user);
      const uint32_t preset = VMP_PTZPreset(ptz_channel, SDK_PTZ_PRESET_GOTO, kPreset, user);
      say("ptz: ch%u move (command 0x%04x, speed %u): %s; go to preset %u: %s\n", ptz_channel, kPtzMove, kPtzSpeed,
          result_text(move).c_str(), kPreset, result_text(preset).c_str());
    }
    if (watch_from != 0 && second >= watch_from + opt.seconds) break;
  }
  if (stopped_by != nullptr) say("pelora-live: %s, stopping\n", stopped_by);
  print_events();

  uint32_t started = 0, with_pictures = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Channel& c = g_channels[i];
    if (c.live) ++started;
    stop_channel(c);
    const uint64_t pictures = c.pictures.load();
    if (pictures > 0) ++with_pictures;
    say("pelora-live: ch%u handle %d: %" PRIu64 " pictures %ux%u, %.1f kB\n", c.number, c.handle, pictures,
        c.width.load(), c.height.load(), static_cast<double>(c.bytes.load()) / 1000.0);
  }
  SDK_ReleaseUserCB(user);
  const bool logged_out = !g_device_lost && SYRVEX_Logout(user_id) == TRUE;
  SDK_Cleanup();
  say("pelora-live: stopped %u live views, %s\n", started,
      logged_out ? "logged out" : (g_device_lost ? "device lost" : "logout failed"));
  const bool ok = count > 0 && with_pictures == count;
  if (ok) {
    say("pelora-live: OK, all %u channels produced pictures\n", count);
  } else {
    say("pelora-live: FAILED, %u of %u channels produced pictures\n", with_pictures, count);
  }
  std::fflush(stdout);
  return ok ? 0 : 2;
}
