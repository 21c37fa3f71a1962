/*
 * Runs a simulated VMP recorder. A server hands each device connection to serve, which tells web
 * probes and media connections apart by their first bytes, frames and decodes requests, and passes
 * each one to handle; control-port modes there may silence, refuse, hold or misnumber it before
 * handle_request builds the answer. Sessions, streams, modes and held replies are shared state
 * guarded by mu_, which every method marked "called with mu_ held" relies on. One media thread
 * turns queued stream ids into a built-in H.264 sender or an ffmpeg child, and for link mode 1
 * relay_media carries that sender's datagrams onto the client's TCP connection.
 */
#include "tools/vmp_sim/simulator.h"

#include "tools/cli/sim_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "common/thread_name.h"
#include "tools/vmp_sim/pattern_sender.h"

namespace pelora::vmpsim {

namespace {

// Passed to the server as its connection limit, beside the longest control line below.
constexpr size_t kMaxConnections = 1024;
using pelora::tools::parse_uint;
using pelora::tools::split_words;

// A control-port line longer than this is beyond what the server is told to accept.
constexpr size_t kMaxControlLine = 4096;

// Device result codes (as the SDK's translation tables know them).
constexpr uint16_t kBadRequest = 50002;
// Logins answer an unknown user name with 50802 and a wrong password hash or transform with 50801.
// 50802 also answers any request whose session element matches no session. 50806 answers a login
// when every session is busy.
constexpr uint16_t kWrongPassword = 50801;
constexpr uint16_t kNoSuchUser = 50802;
constexpr uint16_t kTooManyLogins = 50806;

// Splits "WxH" at the first 'x': "1280x720" gives 1280 and 720. Widths above 7680, heights above
// 4320 and either side below 16 (e.g. "8x8") are rejected, and w and h stay untouched on failure.
bool parse_size(const std::string& s, int& w, int& h) {
  const auto x = s.find('x');
  if (x == std::string::npos) return false;
  uint64_t a, b;
  if (!parse_uint(s.substr(0, x), 7680, a) || !parse_uint(s.substr(x + 1), 4320, b)) return false;
  if (a < 16 || b < 16) return false;
  w = static_cast<int>(a);
  h = static_cast<int>(b);
  return true;
}

// Reads a NUL-padded text field: stops at the first zero byte, after len bytes or at the end of b,
// whichever comes first. An offset past the end gives an empty string, so a short payload never
// reads out of range.
std::string fixed_text(const Bytes& b, size_t off, size_t len) {
  std::string s;
  for (size_t i = off; i < off + len && i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

std::string ip_text(const uint8_t* p) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  std::memcpy(&a.s_addr, p, 4);
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The 16-character stream identifier handed out in a start-live reply; a
// media connection presents it to be attached to its stream.
std::string stream_identifier(uint32_t id) {
  // "PSIM" and the id padded to twelve digits: id 7 gives "PSIM000000000007". A uint32_t has at
  // most ten digits, so the text is always 16 characters, the width relay_media reads back from
  // the media hello.
  char buf[32];
  std::snprintf(buf, sizeof buf, "PSIM%012u", id);
  return buf;
}

// Speed codes of playback (7 1/4X .. 13 16X) as quarters of normal pace.
uint32_t speed_quarters(uint32_t code) { return code >= 7 && code <= 13 ? 1u << (code - 7) : 4u; }

// A play command 9 whose parameter is this value does not seek; it falls through to the speed
// branch of vod_play and sets normal pace.
constexpr uint32_t kNoParam = 0xFFFFFFFFu;
// Answer to play, status and close requests naming a stream id that is unknown, is not a playback
// or belongs to another session.
constexpr uint16_t kPlaybackMissing = 50403;
// Size of one recording item: name in bytes 0..63, type at 64, begin at 68, end at 72, all as
// vod_query writes them and the playback-open request carries them back.
constexpr size_t kRecordItem = 76;
// Generated recordings fill UTC days of this many seconds.
constexpr uint32_t kDaySeconds = 86400;
// At most this many recordings in one query answer; the spans and alarm-log commands also refuse
// longer lists.
constexpr size_t kQueryPage = 200;
// The ffmpeg sender draws the playback position with this font only when the file is readable.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

// --- configuration --------------------------------------------------------

void default_channels(Config& c, int n) {
  // n 0 leaves no channels at all; otherwise channels 1..n at 640x360 and 25 fps, named "Channel
  // 1" onwards.
  c.channels.clear();
  for (int i = 1; i <= n; ++i) c.channels.push_back({"Channel " + std::to_string(i), 640, 360, 25});
}

// Reads the settings file line by line; scalar settings go straight into c, while channel lines
// are collected and replace c.channels only at the end. A failing line returns false with
// "path:line: reason" in error, leaving the settings read before it applied.
bool load_config_file(const std::string& path, Config& c, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<ChannelConfig> channels;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    const auto bad = [&](const std::string& why) {
      error = path + ":" + std::to_string(line_no) + ": " + why;
      return false;
    };
    // Rejected before any trimming, so the 1024-character limit counts trailing spaces and
    // carriage returns.
    if (line.size() > 1024) return bad("line too long");
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const auto w = split_words(line);
    // Only a first word starting with '#' makes a comment; "port 80 # web" has four words and
    // fails as malformed.
    if (w.empty() || w[0][0] == '#') continue;
    // Text from the second word to the end with its inner spacing kept, so "name Front  door"
    // stores "Front  door". Each search starts after the previous word, so repeated text finds the
    // right place.
    const std::string rest = w.size() > 1 ? line.substr(line.find(w[1], line.find(w[0]) + w[0].size())) : "";
    uint64_t v;
    if (w[0] == "name" && w.size() >= 2) {
      c.name = rest;
    } else if (w[0] == "user" && w.size() == 2) {
      c.user = w[1];
    } else if (w[0] == "password" && w.size() == 2) {
      c.password = w[1];
    } else if (w[0] == "port" && w.size() == 2 && parse_uint(w[1], 65535, v)) {
      c.port = static_cast<uint16_t>(v);
    } else if (w[0] == "bind" && w.size() == 2) {
      c.bind = w[1];
    } else if (w[0] == "ip-channels" && w.size() == 2 && parse_uint(w[1], 128, v)) {
      c.ip_channels = static_cast<int>(v);
    } else if (w[0] == "channel" && w.size() >= 3) {
      // channel WxH FPS NAME...
      ChannelConfig ch;
      // "channel 1280x720 25 Gate A": size, frame rate 1..60, then an optional name that defaults
      // to the next "Channel N".
      if (!parse_size(w[1], ch.width, ch.height)) return bad("bad size " + w[1]);
      if (!parse_uint(w[2], 60, v) || v == 0) return bad("bad frame rate " + w[2]);
      ch.fps = static_cast<int>(v);
      ch.name = "Channel " + std::to_string(channels.size() + 1);
      if (w.size() >= 4) {
        // The name is searched for after the frame-rate word, so a name that starts with the same
        // text as the size or rate is still taken from its own position.
        const size_t at = line.find(w[3], line.find(w[2], line.find(w[1]) + w[1].size()) + w[2].size());
        ch.name = line.substr(at);
      }
      channels.push_back(ch);
      // Checked after the push, so the 129th channel line is the one rejected.
      if (channels.size() > 128) return bad("too many channels");
    } else if (w[0] == "sound" && w.size() >= 2) {
      for (size_t i = 1; i < w.size(); ++i) {
        // A sound line may name only channels already defined above it; "sound 2" before the
        // second channel line fails with "no channel 2".
        if (!parse_uint(w[i], 128, v) || v == 0 || v > channels.size()) return bad("no channel " + w[i]);
        channels[v - 1].sound = true;
      }
    } else {
      return bad("unknown or malformed line");
    }
  }
  // A file without channel lines keeps the channels already in c, e.g. from an earlier --channels.
  if (!channels.empty()) c.channels = channels;
  return true;
}

// The control command "help" prints this text from "Control port:" onwards.
std::string usage() {
  return R"(usage: pelora-vmp-sim [options]
A simulated VMP recorder for tests and the demo.

  --port N            device port (0: pick one; default 0)
  --bind ADDR         device address (default 127.0.0.1)
  --user NAME         accepted user name (default admin)
  --password TEXT     accepted password (default admin); logins carry its MD5 hex
  --channels N        N local channels "Channel 1".. at 640x360, 25 fps (default 4)
  --ip-channels N     IP channels reported in the device information (default 0)
  --kind N            device kind reported in the device information (default 1)
  --name TEXT         device name reported in the device information
  --config FILE       config file (lines below); later options override it
  --control-port N    control port on 127.0.0.1 (0: pick one; default 0)
  --log FILE          append one line per request (passwords are never written)
  --transform E:M     offer the password transform (exponent E, modulus M)
  --max-sessions N    logins held at once (default 4096); a further login drops
                      the least recently used idle one, or is refused with 50806
  --no-media          answer live requests without sending media
  --ffmpeg PATH       media sender program for every stream (default: H.264
                      of the test pattern is encoded by the simulator, ffmpeg
                      sends H.265 and stored files)
  --help              this text

On start it prints "control on 127.0.0.1:CPORT" and then
"listening on ADDR:PORT". SIGTERM or SIGINT stops it cleanly.

Config file lines ('#' starts a comment):
  name TEXT | user NAME | password TEXT | port N | bind ADDR | ip-channels N
  channel WxH FPS NAME...      (one line per channel, numbered from 1)
  sound CH...                  these channels send G.711 u-law sound beside
                               their live video (after their channel lines)

Control port: one command per line, answered with "ok ..." or "error ...".
  silent [TYPE]          read requests (of TYPE, or all) but never answer
  refuse CODE [TYPE]     answer with a failed reply carrying device code CODE
  refuse-stream CODE ST  answer start-live requests for stream type ST
                         (1 clear, 2 balanced, 3 fluent) with device code CODE
  wrong-id [TYPE]        answer with the request identifier plus one
  hold [TYPE [N]]        carry requests (of TYPE, or all) out but keep their
                         replies, as a device that answers late; with N only
                         the next N, then the mode ends
  release                "ok N": sends the kept replies, N of them reached
                         their connection (one the client closed is gone)
  split [N [MS]]         write replies and pushes N bytes at a time (0 or no
                         N: two halves), MS (default 20) ms apart
  garbage [HEX]          put these bytes in front of replies and pushes
                         (default 00 11 22 bc 33)
  byteorder big|little   send replies and pushes with byte-order flag 1 / 0
  streams N              stream records per channel in the channel list,
                         capability and stream configuration (default 2)
  stream-cap N           the stream capability reported (default: the stream count)
  stream-profile VINFPS INDEX:WxH:FPS:KBPS...
                         every channel's stream configuration: these records
                         (at most five) on an input of 1920x1080 at VINFPS;
                         forgets what was written
  alter-bitrate          a written stream keeps half the bit rate it was given
  alarm-outputs C S      report C alarm outputs with S states (default 3 3)
  alarm-output-codes HEX[=1]...
                         report exactly these outputs: each an eight-byte
                         resource code in hexadecimal, on when "=1"; a switch
                         must name one of them ("off": back to generated ones)
  alarm-output-states    "ok S..." the outputs' states (0 or 1) in list order
  recordings N [CH]      N recordings per day on channel CH or on every
                         channel (default 24; at most 86400)
  refuse-nth CODE TYPE N the N-th next request of TYPE fails with CODE, once
  alarm-log T:M:S:CH...  the device log holds exactly these alarm records
                         (seconds since 1970, main type, sub type, channel)
                         instead of the generated two per main type; a query
                         answers those of its main type inside its time range
  spans CH B-E [B-E...]  channel CH holds exactly these recordings (seconds
                         since 1970, in this order) instead of generated ones
  media h264|h265 [g711] what new media senders send: the video codec, and
                         G.711 u-law sound at 8000 Hz beside it
  encoder low-latency|default   new H.264 media senders encode each picture
                         as it is made (no look-ahead, one encoder thread,
                         the fastest preset; the recorder's own way) or
                         with x264's default settings
  media file PATH SECS   playbacks send the video of this H.264 file of SECS
                         seconds, from the position's offset into the
                         recording (modulo SECS), copied as it is stored
  MODE off               turns one of the modes above off
  normal                 turns every mode off
  push exception CODE CHANNEL         exception report (type 5) to every
                                      bound alarm connection
  push alarm TYPE CHANNEL [SECONDS]   alarm report (type 7); time defaults to now
                         both answer "ok N", N the connections reached
  requests               the request lines recorded so far, then "end"
  clear                  forget the recorded request lines
  status                 "ok sessions=N alarms=N streams=N"
  help                   this list, then "end"
  quit                   closes the control connection

Request lines: "type=T id=I result=R ies=E:HEX,..." where R is 0, the device
code sent, "silent" or "wrong-id"; the session element shows as 2:sN (session
N) or 2:unknown, the login's credentials as 0:user=NAME (697 as 697:hidden).

Live view: link mode 0 sends RTP H.264 of a moving test pattern to the
address and port of the request; link mode 1 waits for a media connection on
the device port that presents the stream identifier of the start reply, and
sends the RTP interleaved on it. Stop-live, logout, the end of the client's
alarm or media connection and shutdown end the sender.

Recordings: a channel's day (UTC) holds N recordings of equal length back to
back, named "ch<C>-<begin>", type 1. A record query answers those that end at
or after its begin and begin at or before its end, 200 at most, in time
order. Playback-open answers like a start-live over link mode 1: the media
connection carries the test pattern with the playback position (seconds
since 1970) drawn on it. Play commands: 9 with a position plays from there,
100 pauses (the sender stops), 101 resumes, 104 moves, the speed codes 7 to
13 (9 = 1X) change the pace of the position; the status answer carries the
position and the speed code. Close ends the playback.
)";
}

// Walks args in order, so later options override earlier ones and a --config file overrides
// options before it. "--help" returns at once with help set, ignoring the rest. Channels default
// to four only when neither --channels nor a file defined any.
bool parse_args(const std::vector<std::string>& args, Config& c, bool& help, std::string& error) {
  help = false;
  bool have_channels = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options shared with other tools are read here first; kTaken means the option (and any value)
    // was consumed and i already points past it.
    const auto common = pelora::tools::read_common_option(args, i, c, 1000000, error);
    if (common == pelora::tools::OptionRead::kBad) return false;
    if (common == pelora::tools::OptionRead::kTaken) continue;
    const auto value = [&](std::string& out) { return pelora::tools::option_value(args, i, out, error); };
    std::string v;
    uint64_t n;
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "--name") {
      if (!value(c.name)) return false;
    } else if (a == "--ffmpeg") {
      if (!value(c.ffmpeg)) return false;
    } else if (a == "--no-media") {
      c.media = false;
    } else if (a == "--channels") {
      // The comma expression returns false while keeping an error option_value already set, else a
      // generic one.
      if (!value(v) || !parse_uint(v, 128, n)) return error = error.empty() ? "bad --channels" : error, false;
      default_channels(c, static_cast<int>(n));
      have_channels = true;
    } else if (a == "--kind") {
      if (!value(v) || !parse_uint(v, 255, n)) return error = error.empty() ? "bad --kind" : error, false;
      c.kind = static_cast<int>(n);
    } else if (a == "--ip-channels") {
      if (!value(v) || !parse_uint(v, 128, n)) return error = error.empty() ? "bad --ip-channels" : error, false;
      c.ip_channels = static_cast<int>(n);
    } else if (a == "--config") {
      if (!value(v)) return false;
      if (!load_config_file(v, c, error)) return false;
      // A file that defines channels counts like --channels, so the four default channels are not
      // added.
      have_channels = have_channels || !c.channels.empty();
    } else if (a == "--transform") {
      if (!value(v)) return false;
      const auto colon = v.find(':');
      uint64_t e, m;
      if (colon == std::string::npos || !parse_uint(v.substr(0, colon), 0xFFFFFFFFu, e) ||
          !parse_uint(v.substr(colon + 1), 0xFFFFFFFFu, m)) {
        // Clients reduce by the low 32 bits of the modulus only.
        error = "bad --transform (want E:M, both 32-bit)";
        return false;
      }
      // The exponent is kept as 32 bits and the modulus at full width; login checks use both as
      // given.
      c.transform = std::make_pair(static_cast<uint32_t>(e), m);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // "--channels 0" sets have_channels, so a simulator with no local channels stays possible.
  if (!have_channels && c.channels.empty()) default_channels(c, 4);
  // The login compares the user name against a 20-byte field of the credentials element, which
  // fixed_text reads as at most 20 characters.
  if (c.user.size() > 19) {
    error = "user name longer than 19 characters";
    return false;
  }
  return true;
}

// --- life cycle -------------------------------------------------------------

Simulator::Simulator(Config config)
    : cfg_(std::move(config)),
      server_({"vmpsim", kMaxConnections, kMaxControlLine}, [this](const auto& conn) { serve(conn); },
              [this](const std::string& line) -> std::optional<std::string> {
                // "quit" returns no answer, which the server takes as the end of that control
                // connection; every other line goes to command.
                if (line == "quit") return std::nullopt;
                return command(line);
              }) {}

// stop is idempotent, so an explicit stop before destruction is fine.
Simulator::~Simulator() { stop(); }

// The request log is opened before the server starts, so no request arrives without it; the media
// thread starts last, only once the server is listening.
bool Simulator::start(std::string& error) {
  if (!cfg_.log_path.empty() && !requests_.open(cfg_.log_path, error)) return false;
  if (!server_.start(cfg_.bind, cfg_.port, cfg_.control_port, error)) return false;
  media_thread_ = std::thread([this] { media_loop(); });
  return true;
}

void Simulator::stop() {
  // The first caller sets stopping_ and does the work; a second call returns at once.
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Notified under mu_ so the media thread cannot miss the wake between checking stopping_ and
    // waiting.
    media_cv_.notify_all();
  }
  // The media thread is joined before the server stops, so no new sender is spawned while streams
  // are torn down below.
  if (media_thread_.joinable()) media_thread_.join();
  server_.stop();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Every remaining stream loses its relay connection and sender; the map is emptied so nothing
    // is killed twice.
    for (auto& [id, s] : streams_) stop_media(s);
    streams_.clear();
  }
  requests_.close();
}

// --- one device connection ------------------------------------------------

void Simulator::serve(const std::shared_ptr<Conn>& conn) {
  // buf holds received bytes not yet consumed; total counts every byte ever received on the
  // connection.
  Bytes buf;
  bool seen_message = false;
  size_t total = 0;
  bool open = true;
  uint8_t chunk[16384];
  while (open && !stopping_) {
    pollfd p[2] = {{conn->fd(), POLLIN, 0}, {server_.wake_fd(), POLLIN, 0}};
    // The 500 ms timeout bounds how long a stop goes unnoticed; the wake descriptor lets the
    // server interrupt the wait at once.
    const int r = ::poll(p, 2, 500);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || stopping_) continue;
    // Only the connection's own readiness leads to a read; a wake alone loops back to check
    // stopping_.
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(conn->fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is an orderly close by the peer; other errors also end the connection.
    if (n <= 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
    // at_start below holds only while no message was decoded and nothing was erased from buf, i.e.
    // while buf still starts with the connection's first byte.
    total += static_cast<size_t>(n);
    // Web probes and media connections are told apart by their first bytes.
    const bool at_start = !seen_message && total == buf.size();

    // A web client probing this port: refuse it at once so it falls back.
    if (at_start && buf.size() >= 4 &&
        (std::memcmp(buf.data(), "GET ", 4) == 0 || std::memcmp(buf.data(), "HEAD", 4) == 0 ||
         std::memcmp(buf.data(), "POST", 4) == 0)) {
      // Answered with an empty 404 and the connection closed, so a web client gives up on this
      // port.
      static const char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // The request line up to its first CR, looked for in the first 200 bytes only, goes to the
      // log.
      std::string first(buf.begin(), std::find(buf.begin(), buf.begin() + std::min<size_t>(buf.size(), 200), '\r'));
      record("http " + first + " result=404");
      conn->write(kNotFound, sizeof kNotFound - 1);
      break;
    }

    // A media connection of a live view presents its stream identifier.
    if (at_start && buf[0] == '$') {
      // Waits until the whole 28-byte hello is in; bytes after it are not passed on.
      if (buf.size() < 28) continue;
      // relay_media keeps this thread until the media connection ends; serve then closes the
      // connection and does the alarm clean-up below.
      relay_media(conn, Bytes(buf.begin(), buf.begin() + 28));
      break;
    }

    size_t pos = 0;
    while (open) {
      // Decodes every complete message already buffered, one per pass; a partial one waits for
      // more bytes.
      const FrameResult f = frame(buf.data() + pos, buf.size() - pos);
      if (f.status == Frame::kTooLong) {
        record("bad message: element length too large, connection closed");
        open = false;
        break;
      }
      if (f.status == Frame::kNeedMore) {
        // f.start bytes before a message start are counted as consumed and erased below, so junk
        // before a frame is dropped.
        pos += f.start;
        break;
      }
      // pos advances before the decode result is checked, which does not matter because a failed
      // decode closes the connection.
      const auto msg = decode(buf.data() + pos + f.start, f.length);
      pos += f.start + f.length;
      if (!msg) {
        record("bad message: elements do not fit the element length, connection closed");
        open = false;
        break;
      }
      seen_message = true;
      // handle may give no reply (a silent or held request, or a message that is not a request); a
      // reply whose write fails ends the connection.
      const Reply reply = handle(*msg, conn);
      if (reply.msg && !send_message(*conn, *reply.msg)) open = false;
      if (reply.close_after) open = false;
    }
    // Consumed bytes leave buf; the min keeps the erase inside buf whatever pos reached.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(pos, buf.size())));
  }
  // After the close, sessions bound to this connection for alarms lose the binding and their
  // streams.
  conn->close();
  // A client that drops its alarm connection has gone: its streams end.
  std::vector<uint32_t> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Collected under mu_ and ended afterwards, because end_session_streams takes mu_ itself.
    for (auto& [id, s] : sessions_) {
      if (s.alarm.lock() == conn) {
        s.alarm.reset();
        gone.push_back(id);
      }
    }
  }
  for (uint32_t id : gone) end_session_streams(id);
}

void Simulator::relay_media(const std::shared_ptr<Conn>& conn, const Bytes& hello) {
  // The hello's first ten bytes must equal kHead exactly; the 16-byte identifier follows at offset
  // 10.
  static const uint8_t kHead[10] = {0x24, 0x00, 0x00, 0x18, 0xFF, 0xFD, 0x00, 0x30, 0x00, 0x01};
  if (std::memcmp(hello.data(), kHead, sizeof kHead) != 0) {
    record("bad media connection: not an identification packet, connection closed");
    return;
  }
  // Bytes 10..25, cut at the first NUL; compared with stream_identifier of each waiting stream.
  const std::string ident = fixed_text(hello, 10, 16);
  // A UDP socket on loopback with port 0, so the kernel picks a free port; getsockname reads it
  // back into a for the sender to target.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (udp < 0 || ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    if (udp >= 0) ::close(udp);
    record("media connection: no local relay socket, connection closed");
    return;
  }
  uint32_t stream_id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, st] : streams_) {
      // Only a TCP stream with no relay yet can take this connection, so a second media connection
      // for the same identifier finds nothing and is closed.
      if (st.tcp && !st.media_conn.lock() && stream_identifier(id) == ident) {
        stream_id = id;
        // The sender feeds this local socket; its datagrams are relayed.
        st.address = "127.0.0.1";
        // Setting the port is what lets spawn_sender start; start_media only queues the stream for
        // the media thread.
        st.port = ntohs(a.sin_port);
        st.media_conn = conn;
        start_media(id);
        break;
      }
    }
  }
  if (stream_id == 0) {
    ::close(udp);
    record("media connection for unknown stream \"" + ident + "\", connection closed");
    return;
  }
  record("media connection stream=" + std::to_string(stream_id));
  // Room for a 4-byte interleave header in front of any UDP datagram.
  std::vector<uint8_t> packet(4 + 65536);
  while (!stopping_) {
    pollfd p[3] = {{udp, POLLIN, 0}, {conn->fd(), POLLIN, 0}, {server_.wake_fd(), POLLIN, 0}};
    const int r = ::poll(p, 3, 500);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || stopping_) continue;
    // Whatever the client sends is read and dropped; its close or a read error ends the relay.
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t sink[4096];
      const ssize_t n = ::recv(conn->fd(), sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    if (p[0].revents & POLLIN) {
      // Datagrams above 10240 bytes are skipped, not truncated; the receiver would drop them
      // anyway.
      const ssize_t n = ::recv(udp, packet.data() + 4, packet.size() - 4, 0);
      // Interleaved frames longer than a receiver's 10240-byte buffer are dropped.
      if (n <= 0 || n > 10240) continue;
      // Interleave header: '$', channel 0, then the length big-endian; a 1400-byte datagram gets
      // 0x05 and 0x78.
      packet[0] = '$';
      packet[1] = 0;
      packet[2] = static_cast<uint8_t>(n >> 8);
      packet[3] = static_cast<uint8_t>(n);
      if (!conn->write(packet.data(), 4 + static_cast<size_t>(n))) break;
    }
  }
  ::close(udp);
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = streams_.find(stream_id);
  // Cleaned up only if this connection still owns the stream; stop-live or logout may have erased
  // it or shut the connection already.
  if (it != streams_.end() && it->second.media_conn.lock() == conn) {
    // The stream stays until stop-live; only its sender ends with the connection.
    it->second.media_conn.reset();
    stop_media(it->second);
    // Port 0 makes spawn_sender skip the stream until another media connection presents its
    // identifier.
    it->second.port = 0;
  }
}

// Finds the session whose 44-byte token equals element 2 byte for byte; a missing element or any
// other size matches none. Reads sessions_, so the caller holds mu_.
std::optional<uint32_t> Simulator::session_of(const Message& req) {
  const Element* e = req.find(2);
  if (!e || e->payload.size() != 44) return std::nullopt;
  for (const auto& [id, s] : sessions_) {
    if (s.token == e->payload) return id;
  }
  return std::nullopt;
}

// Eight-byte code for a channel; local channels carry 16 in byte 0 and their number in byte 2,
// channels after the local ones carry 17 and their number among the IP channels. With four local
// channels, channel 6 gives 17, 2 in byte 2, 1 in byte 4 and 6 in byte 7.
Bytes Simulator::res_code(int channel) const {
  const int local = static_cast<int>(cfg_.channels.size());
  const uint8_t ch = static_cast<uint8_t>(channel);
  Bytes b(8, 0);
  b[0] = channel > local ? 17 : 16;
  b[2] = channel > local ? static_cast<uint8_t>(channel - local) : ch;
  b[4] = 1;
  b[7] = ch;
  return b;
}

// Logs and answers one request. The order of modes is fixed: silent wins over everything,
// refuse-nth then refuse replace the real answer, wrong-id then alters whatever reply was made,
// and hold keeps it instead of sending. Non-requests are logged as ignored and get no reply.
Simulator::Reply Simulator::handle(const Message& req, const std::shared_ptr<Conn>& conn) {
  Reply out;
  if (req.kind != kRequest) {
    record("type=" + std::to_string(req.type) + " kind=" + std::to_string(req.kind) + " id=" +
           std::to_string(req.id) + " result=ignored");
    return out;
  }
  // Held for the whole request, including handle_request and the log line, so control commands
  // never see half an update.
  std::lock_guard<std::mutex> lock(mu_);
  // The element list for the request line; credentials never appear in it.
  const auto session = session_of(req);
  // request_count_ serves as the clock of session use; the eviction in login picks the smallest
  // last_use.
  ++request_count_;
  if (session) sessions_[*session].last_use = request_count_;
  // The logged element list: the login's user field only (never its password hash), element 697 as
  // "hidden", the session token as its session number, and every other payload in hex.
  std::string ies;
  for (const auto& e : req.elements) {
    if (!ies.empty()) ies += ",";
    ies += std::to_string(e.type) + ":";
    if (e.type == 0) {
      ies += "user=" + fixed_text(e.payload, 0, 20);
    } else if (e.type == 697) {
      ies += "hidden";
    } else if (e.type == 2) {
      ies += session ? "s" + std::to_string(*session) : "unknown";
    } else {
      ies += to_hex(e.payload.data(), e.payload.size());
    }
  }
  // A mode's type -1 means every request type and -2 means the mode is off.
  const auto applies = [&](int t) { return t == -1 || t == req.type; };
  std::string result;
  if (modes_.silent_type != -2 && applies(modes_.silent_type)) {
    // A silent or refusing device does not carry the request out.
    result = "silent";
  } else {
    Message reply;
    bool refuse_now = false;
    // Counts down only on matching requests; "refuse-nth 50002 T 3" lets two T requests through,
    // fails the third and then turns itself off.
    if (modes_.refuse_nth_type != -2 && applies(modes_.refuse_nth_type) && --modes_.refuse_nth_left <= 0) {
      refuse_now = true;
      modes_.refuse_nth_type = -2;
    }
    if (refuse_now) {
      reply.kind = kFailedReply;
      reply.type = req.type;
      reply.result = modes_.refuse_nth_code;
    } else if (modes_.refuse_type != -2 && applies(modes_.refuse_type)) {
      reply.kind = kFailedReply;
      reply.type = req.type;
      reply.result = modes_.refuse_code;
    } else {
      reply = handle_request(req, session, conn);
    }
    // Copied after the answer is chosen, so refused and real replies both carry the request's
    // identifier fields.
    reply.id = req.id;
    reply.id_prefix = req.id_prefix;
    reply.origin = req.origin;
    reply.spare = req.spare;
    result = reply.kind == kFailedReply ? std::to_string(reply.result) : "0";
    // Applied to refused replies too; the log shows "wrong-id" instead of the result.
    if (modes_.wrong_id_type != -2 && applies(modes_.wrong_id_type)) {
      reply.id = req.id + 1;
      result = "wrong-id";
    }
    // A held reply keeps a weak reference to its connection; hold_left 0 means hold without a
    // count, and N counts down to the mode ending.
    if (modes_.hold_type != -2 && applies(modes_.hold_type)) {
      held_.emplace_back(conn, reply);
      if (modes_.hold_left > 0 && --modes_.hold_left == 0) modes_.hold_type = -2;
    } else {
      out.msg = reply;
    }
  }
  // Written for silent and held requests as well, under mu_ like the rest.
  requests_.add("type=" + std::to_string(req.type) + " id=" + std::to_string(req.id) + " result=" + result +
                " ies=" + ies);
  return out;
}

// Called with mu_ held.
Message Simulator::handle_request(const Message& req, std::optional<uint32_t> session,
                                  const std::shared_ptr<Conn>& conn) {
  // Builds the real answer to one request. A session is required except for login, the
  // encryption-parameter query and a log query without element 2. Most cases check element sizes
  // with sized and fail with 50002 on a mismatch.
  Message r;
  r.kind = kReply;
  r.type = req.type;
  // A failure drops any elements already added, so a failed reply carries only its code.
  const auto fail = [&](uint16_t code) {
    r.kind = kFailedReply;
    r.result = code;
    r.elements.clear();
    return r;
  };
  // The found element of this type (as req.find returns it), only if its payload is exactly len
  // bytes.
  const auto sized = [&](uint16_t type, size_t len) {
    const Element* e = req.find(type);
    return e && e->payload.size() == len ? e : nullptr;
  };
  // Elements that must stand in this order, as the strict readers expect.
  const auto in_order = [&](std::initializer_list<std::pair<uint16_t, size_t>> want) {
    if (req.elements.size() != want.size()) return false;
    size_t i = 0;
    for (const auto& [t, len] : want) {
      if (req.elements[i].type != t || req.elements[i].payload.size() != len) return false;
      ++i;
    }
    return true;
  };
  // The log query may come without the session element.
  const bool needs_session = req.type != kLogin && req.type != kGetEncParam && !(req.type == kQryLog && !req.find(2));
  if (needs_session && !session) return fail(kNoSuchUser);

  switch (req.type) {
    case kLogin: {
      // Credentials are 84 bytes: user name in bytes 0..19, then the MD5 hex of the password in
      // bytes 20..83; elements 1 and 581 must be present with their sizes.
      const Element* cred = sized(0, 84);
      if (!cred || !sized(1, 24) || !sized(581, 4)) return fail(kBadRequest);
      if (fixed_text(cred->payload, 0, 20) != cfg_.user) return fail(kNoSuchUser);
      if (fixed_text(cred->payload, 20, 64) != md5_hex(cfg_.password)) return fail(kWrongPassword);
      // Clients cannot transform passwords longer than 20 characters and log
      // in without the extension then.
      if (cfg_.transform && cfg_.password.size() <= 20) {
        const Element* ext = sized(697, 80);
        if (!ext) return fail(kWrongPassword);
        const auto [exp, mod] = *cfg_.transform;
        // Each of 20 slots carries a password character raised to exp, reduced modulo mod. With
        // exp 3 and mod 1000, 'a' (97) gives 912673 mod 1000 = 673. Slots past the password's end
        // must hold 0.
        for (size_t i = 0; i < 20; ++i) {
          uint64_t want = 0;
          if (i < cfg_.password.size()) {
            // Square and multiply, reduced modulo `mod` (0: no reduction).
            const uint64_t base = static_cast<uint8_t>(cfg_.password[i]);
            // The 128-bit accumulator keeps products of two values below a 64-bit modulus from
            // overflowing before reduction.
            unsigned __int128 acc = 1, b = mod ? base % mod : base;
            for (uint32_t e = exp; e; e >>= 1) {
              if (e & 1) acc = mod ? (acc * b) % mod : static_cast<uint64_t>(acc * b);
              b = mod ? (b * b) % mod : static_cast<uint64_t>(b * b);
            }
            // Only the low 32 bits are compared with the element's 32-bit word.
            want = static_cast<uint32_t>(static_cast<uint64_t>(acc));
          }
          // Slot i is the 32-bit word at bytes 4i..4i+3 of the 80-byte element.
          if (get_u32(ext->payload.data() + 4 * i) != want) return fail(kWrongPassword);
        }
      }
      // When full, a session with neither an alarm connection nor a stream and the smallest
      // last_use is dropped; if every session has one, the login fails with 50806.
      if (sessions_.size() >= cfg_.max_sessions) {
        // Full: the least recently used idle session (no alarm connection, no
        // stream) makes room, as an idle login would time out on a device.
        std::optional<uint32_t> victim;
        for (const auto& [session_id, sess] : sessions_) {
          const uint32_t sid = session_id;  // lambdas cannot capture a structured binding in clang 14
          if (sess.alarm.lock()) continue;
          const bool streaming = std::any_of(streams_.begin(), streams_.end(),
                                             [&](const auto& st) { return st.second.session == sid; });
          // sessions_ is indexed by a key just read from it, so no entry is added; with idle
          // sessions last used at requests 12 and 5, the one at 5 goes.
          if (!streaming && (!victim || sess.last_use < sessions_[*victim].last_use)) victim = sid;
        }
        if (!victim) return fail(kTooManyLogins);
        sessions_.erase(*victim);
      }
      // Session ids only grow, so a dropped session's token is never matched again.
      const uint32_t id = next_session_++;
      Session s;
      s.user = cfg_.user;
      s.last_use = request_count_;
      // Token layout: 16 random bytes, "PSIM" at 16, the session id at 20, 1 at 24, zeros to 44.
      s.token.assign(44, 0);
      std::random_device rd;
      for (size_t i = 0; i < 16; ++i) s.token[i] = static_cast<uint8_t>(rd());
      std::memcpy(s.token.data() + 16, "PSIM", 4);
      put_u32(s.token, 20, id);
      put_u16(s.token, 24, 1);
      // Version element: 1, 0, 0 in its first three 16-bit fields.
      Bytes version(8, 0);
      put_u16(version, 0, 1);
      put_u16(version, 2, 0);
      put_u16(version, 4, 0);
      // Device information: kind in byte 0, local and IP channel counts in bytes 4 and 5, name of
      // at most 31 bytes from byte 8.
      Bytes info(44, 0);
      info[0] = static_cast<uint8_t>(cfg_.kind);
      info[4] = static_cast<uint8_t>(cfg_.channels.size());
      info[5] = static_cast<uint8_t>(cfg_.ip_channels);
      std::memcpy(info.data() + 8, cfg_.name.data(), std::min<size_t>(cfg_.name.size(), 31));
      Bytes one(4, 0);
      put_u32(one, 0, 1);
      // Element order of a successful login reply: token, version, information, then two
      // one-valued elements.
      r.elements = {{2, s.token}, {500, version}, {11, info}, {692, one}, {693, one}};
      sessions_[id] = std::move(s);
      return r;
    }
    case kGetEncParam: {
      // Fixed zeroed elements; with --transform, element 698 adds the exponent (4 bytes) and the
      // modulus (8 bytes).
      r.elements = {{617, Bytes(4, 0)}, {619, Bytes(32, 0)}, {621, Bytes(32, 0)}, {622, Bytes(32, 0)},
                    {620, Bytes(32, 0)}};
      if (cfg_.transform) {
        Bytes p(12, 0);
        put_u32(p, 0, cfg_.transform->first);
        put_u64(p, 4, cfg_.transform->second);
        r.elements.push_back({698, p});
      }
      return r;
    }
    case kLogout: {
      // Ends the session and stops and removes each of its streams.
      if (!sized(581, 4)) return fail(kBadRequest);
      sessions_.erase(*session);
      for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->second.session == *session) {
          stop_media(it->second);
          it = streams_.erase(it);
        } else {
          ++it;
        }
      }
      return r;
    }
    case kKeepAlive:
      return r;
    case kBindNotify:
      // A later bind from another connection replaces the earlier one for this session.
      sessions_[*session].alarm = conn;
      return r;
    case kUnbindNotify:
      // Only the bound connection itself can unbind.
      if (sessions_[*session].alarm.lock() == conn) sessions_[*session].alarm.reset();
      return r;
    case kSetPreset:
      // Preset and PTZ requests change nothing; they succeed when their elements have the expected
      // order and sizes.
      if (!in_order({{2, 44}, {5, 8}, {555, 4}})) return fail(kBadRequest);
      return r;
    case kPtzCommand:
      if (!in_order({{2, 44}, {5, 8}, {560, 12}})) return fail(kBadRequest);
      return r;
    case kStartLive: {
      // Channel from byte 7 of element 5, link mode from element 502, stream type from element
      // 503.
      const Element* res = sized(5, 8);
      const Element* addr = sized(501, 24);
      if (!res || !addr || !sized(502, 4) || !sized(503, 4)) return fail(kBadRequest);
      const int channel = res->payload[7];
      const int all = static_cast<int>(cfg_.channels.size()) + cfg_.ip_channels;
      // Channels beyond the local and IP count fail with 50300.
      if (channel < 1 || channel > all) return fail(50300);
      if (modes_.refuse_stream_type >= 0 &&
          get_u32(sized(503, 4)->payload.data()) == static_cast<uint32_t>(modes_.refuse_stream_type)) {
        return fail(modes_.refuse_stream_code);
      }
      Stream st;
      st.session = *session;
      st.channel = channel;
      // Link mode 1 waits for a media connection; any other value sends UDP to the request's
      // address.
      st.tcp = get_u32(sized(502, 4)->payload.data()) == 1;
      if (!st.tcp) {
        // The UDP target's port is in bytes 2..3 and its IPv4 address in bytes 8..11 of element
        // 501.
        st.port = get_u16(addr->payload.data() + 2);
        st.address = ip_text(addr->payload.data() + 8);
      }
      const uint32_t id = next_stream_++;
      const bool tcp = st.tcp;
      streams_[id] = std::move(st);
      // A TCP stream gets its sender only when relay_media sets its port.
      if (!tcp) start_media(id);
      const StreamReply sr = stream_reply(id);
      r.elements = {{501, sr.media}, {3, sr.id}, {573, sr.ident}};
      return r;
    }
    case kQryChlList: {
      // One 96-byte record per channel, local ones first; IP channels are named "IP Camera N" and
      // get an address.
      const int local = static_cast<int>(cfg_.channels.size());
      for (int ch = 1; ch <= local + cfg_.ip_channels; ++ch) {
        Bytes rec(96, 0);
        const Bytes code = res_code(ch);
        std::copy(code.begin(), code.end(), rec.begin());
        rec[8] = 1;  // online
        rec[9] = static_cast<uint8_t>(modes_.streams);
        rec[10] = ch > local ? 2 : 1;
        const std::string name = ch <= local ? cfg_.channels[ch - 1].name : "IP Camera " + std::to_string(ch - local);
        std::memcpy(rec.data() + 12, name.data(), std::min<size_t>(name.size(), 63));
        if (ch > local) put_u32(rec, 80, 0x7F000000u | static_cast<uint32_t>(ch));  // 127.0.0.N
        r.elements.push_back({575, rec});
      }
      return r;
    }
    case kQryChlCap: {
      if (!sized(6, 72)) return fail(kBadRequest);
      Bytes cap(24, 0);
      // A stream-cap set to 0 or more wins over the stream count.
      put_u32(cap, 0, static_cast<uint32_t>(modes_.stream_cap >= 0 ? modes_.stream_cap : modes_.streams));
      r.elements = {{593, cap}};
      return r;
    }
    case kGetStreamInfo: {
      if (!sized(5, 8)) return fail(kBadRequest);
      r.elements.push_back({6, Bytes(72, 0)});
      // Keyed by the 8-byte channel code of element 5, as kSetStreamInfo stores it.
      const auto w = written_streams_.find(sized(5, 8)->payload);
      const std::vector<Bytes>* stored = w != written_streams_.end() ? &w->second
                                         : modes_.stream_profile.empty() ? nullptr
                                                                         : &modes_.stream_profile;
      // Each stored 36-byte record is also given as a 24-byte one: the 32-bit fields narrow to a
      // byte or 16 bits, so bit rate at 16 lands at 8..9, and the sizes at 24..31 move to 12..19.
      if (stored) {
        // What was written (else the set profile), in both formats.
        for (const Bytes& s : *stored) {
          Bytes rec(24, 0);
          rec[0] = s[0];
          rec[1] = s[1];
          rec[2] = s[2];
          rec[3] = static_cast<uint8_t>(get_u32(s.data() + 4));
          rec[4] = s[3];
          rec[5] = static_cast<uint8_t>(get_u32(s.data() + 8));
          rec[6] = static_cast<uint8_t>(get_u32(s.data() + 12));
          put_u16(rec, 8, static_cast<uint16_t>(get_u32(s.data() + 16)));
          rec[10] = static_cast<uint8_t>(get_u32(s.data() + 20));
          put_u16(rec, 12, get_u16(s.data() + 24));
          put_u16(rec, 14, get_u16(s.data() + 26));
          put_u16(rec, 16, get_u16(s.data() + 28));
          put_u16(rec, 18, get_u16(s.data() + 30));
          rec[20] = s[32];
          r.elements.push_back({523, rec});
        }
        Bytes vin(8, 0);
        put_u16(vin, 0, 1920);
        put_u16(vin, 2, 1080);
        vin[4] = static_cast<uint8_t>(modes_.vin_fps);
        r.elements.push_back({635, vin});
        for (const Bytes& s : *stored) r.elements.push_back({669, s});
        return r;
      }
      // Both formats, one record per stream: index, enable, codec, then the
      // picture of a 1080p input scaled down stream by stream.
      for (int i = 0; i < modes_.streams; ++i) {
        Bytes rec(24, 0);
        rec[0] = static_cast<uint8_t>(i + 1);
        rec[1] = 1;
        rec[2] = 1;
        rec[3] = 4;   // quality
        rec[4] = 0;   // mode
        rec[6] = 25;  // frame rate
        put_u16(rec, 8, static_cast<uint16_t>(4096 >> i));
        rec[10] = 50;
        put_u16(rec, 12, static_cast<uint16_t>(1080 >> i));
        put_u16(rec, 14, static_cast<uint16_t>(1920 >> i));
        put_u16(rec, 16, 1920);
        put_u16(rec, 18, 1080);
        rec[20] = 25;
        r.elements.push_back({523, rec});
      }
      Bytes vin(8, 0);
      put_u16(vin, 0, 1920);
      put_u16(vin, 2, 1080);
      vin[4] = 25;
      r.elements.push_back({635, vin});
      // The 36-byte format instead scales a 3840x2160 picture: stream 2 gives 1920x1080 at 4096.
      for (int i = 0; i < modes_.streams; ++i) {
        Bytes rec(36, 0);
        rec[0] = static_cast<uint8_t>(i + 1);
        rec[1] = 1;
        rec[2] = 2;
        put_u32(rec, 4, 5);
        put_u32(rec, 12, 30);
        put_u32(rec, 16, static_cast<uint32_t>(8192 >> i));
        put_u32(rec, 20, 60);
        put_u16(rec, 24, static_cast<uint16_t>(2160 >> i));
        put_u16(rec, 26, static_cast<uint16_t>(3840 >> i));
        put_u16(rec, 28, 3840);
        put_u16(rec, 30, 2160);
        rec[32] = 30;
        r.elements.push_back({669, rec});
      }
      return r;
    }
    case kSetStreamInfo: {
      // Element 523 must be there, but only 36-byte 669 records are kept.
      if (!sized(5, 8) || !req.find(523)) return fail(kBadRequest);
      std::vector<Bytes> written;
      for (const Element& e : req.elements)
        if (e.type == 669 && e.payload.size() == 36) {
          written.push_back(e.payload);
          // alter-bitrate stores half the written value: 4096 is kept as 2048.
          if (modes_.alter_bitrate) put_u32(written.back(), 16, get_u32(e.payload.data() + 16) / 2);
        }
      // A write without 669 records leaves what was stored before.
      if (!written.empty()) written_streams_[sized(5, 8)->payload] = written;
      return r;
    }
    case kGetOutputStatus: {
      // Keeps one state per output code, new outputs starting off.
      output_on_.resize(static_cast<size_t>(modes_.output_codes), 0);
      for (int i = 0; i < modes_.output_codes; ++i) r.elements.push_back({5, output_code(i)});
      for (int i = 0; i < modes_.output_states; ++i) {
        Bytes state(4, 0);
        // States beyond the number of codes always report 0.
        state[0] = i < modes_.output_codes ? output_on_[static_cast<size_t>(i)] : 0;
        r.elements.push_back({536, state});
      }
      return r;
    }
    case kActionOutput: {
      const Element* action = sized(536, 4);
      const Element* code = sized(5, 8);
      if (!action || !code) return fail(kBadRequest);
      int index = -1;
      // The output is found by its 8-byte code; an unknown code fails with 50300.
      for (int i = 0; i < modes_.output_codes && index < 0; ++i)
        if (output_code(i) == code->payload) index = i;
      if (index < 0) return fail(50300);
      output_on_.resize(static_cast<size_t>(modes_.output_codes), 0);
      output_on_[static_cast<size_t>(index)] = action->payload[0];
      return r;
    }
    case kQryLog: {
      // Element 553 gives the main type, element 4 the time range; element 636 must only be
      // present.
      if (!sized(553, 4) || !sized(4, 8) || !sized(636, 8)) return fail(kBadRequest);
      const uint16_t main_type = get_u16(sized(553, 4)->payload.data());
      // With alarm-log set, only its records of this main type inside the inclusive range are
      // answered, with their count in element 637.
      if (modes_.alarm_log_set) {
        // The time range asked for, both ends included, as a recorder filters its log.
        const uint8_t* range = sized(4, 8)->payload.data();
        const uint32_t begin = get_u32(range), end = get_u32(range + 4);
        uint32_t count = 0;
        for (const auto& l : modes_.alarm_log) {
          if (l.main_type != main_type || l.time < begin || l.time > end) continue;
          Bytes rec(100, 0);
          put_u32(rec, 0, l.time);
          put_u16(rec, 4, l.main_type);
          put_u16(rec, 6, l.sub_type);
          const std::string ch = "D" + std::to_string(l.channel);
          std::memcpy(rec.data() + 8, ch.data(), std::min<size_t>(ch.size(), 8));
          std::memcpy(rec.data() + 16, "admin", 5);
          put_u32(rec, 84, 0x7F000001u);
          r.elements.push_back({554, rec});
          ++count;
        }
        Bytes total(4, 0);
        put_u32(total, 0, count);
        r.elements.push_back({637, total});
        return r;
      }
      // Two records whose channels are named the two ways devices write them.
      const char* channels[] = {"D12", "CH-3"};
      // Fixed times: main type 2 starts an hour later, and the second record follows 60 s after
      // the first.
      uint32_t t = 1700000000;
      // Records of the main type asked for.
      if (main_type == 2) t += 3600;
      for (const char* ch : channels) {
        Bytes rec(100, 0);
        put_u32(rec, 0, t);
        put_u16(rec, 4, main_type);
        put_u16(rec, 6, 257);
        std::memcpy(rec.data() + 8, ch, std::strlen(ch));
        std::memcpy(rec.data() + 16, "admin", 5);
        put_u32(rec, 84, 0x7F000001u);
        r.elements.push_back({554, rec});
        t += 60;
      }
      Bytes total(4, 0);
      put_u32(total, 0, 2);
      r.elements.push_back({637, total});
      return r;
    }
    case kVodQuery: {
      // Channel checked as for live view; vod_query reads the range from element 4 sized here.
      const Element* res = sized(5, 8);
      if (!res || !sized(4, 8)) return fail(kBadRequest);
      const int channel = res->payload[7];
      if (channel < 1 || channel > static_cast<int>(cfg_.channels.size()) + cfg_.ip_channels) return fail(50300);
      return vod_query(req, r, channel);
    }
    case kVodOpen: {
      const Element* res = sized(5, 8);
      // Element 510 is a record item as a query answer gave it.
      const Element* item = sized(510, kRecordItem);
      if (!res || !sized(501, 24) || !item) return fail(kBadRequest);
      const int channel = res->payload[7];
      if (channel < 1 || channel > static_cast<int>(cfg_.channels.size()) + cfg_.ip_channels) return fail(50300);
      Stream st;
      st.session = *session;
      st.channel = channel;
      st.tcp = true;  // the client connects for the media
      st.vod = true;
      // The playback covers the item's begin (offset 68) to end (offset 72), both in seconds.
      st.vod_begin = get_u32(item->payload.data() + 68);
      st.vod_end = get_u32(item->payload.data() + 72);
      if (st.vod_end < st.vod_begin) return fail(kBadRequest);
      // The position starts at the item's begin and counts from now.
      st.pos_base = st.vod_begin;
      st.since = std::chrono::steady_clock::now();
      const uint32_t id = next_stream_++;
      streams_[id] = std::move(st);
      const StreamReply sr = stream_reply(id);
      // The stream waits for a media connection like a link-mode-1 live view.
      r.elements = {{3, sr.id}, {501, sr.media}, {573, sr.ident}};
      return r;
    }
    case kVodPlay:
      // vod_play reads elements 3 and 511 that are checked here.
      if (!sized(3, 4) || !sized(511, 8)) return fail(kBadRequest);
      return vod_play(req, r, *session);
    case kVodClose:
    case kVodStatus: {
      // Both name a playback by the stream id of element 3; another session's playback counts as
      // missing.
      const Element* sid = sized(3, 4);
      if (!sid) return fail(kBadRequest);
      const uint32_t id = get_u32(sid->payload.data());
      const auto it = streams_.find(id);
      if (it == streams_.end() || !it->second.vod || it->second.session != *session) return fail(kPlaybackMissing);
      if (req.type == kVodClose) {
        stop_media(it->second);
        streams_.erase(it);
        return r;
      }
      Bytes status(8, 0);
      // Status: the current position, then the speed code.
      put_u32(status, 0, vod_position(it->second));
      put_u32(status, 4, it->second.speed);
      r.elements = {{3, sid->payload}, {511, status}};
      return r;
    }
    case kStopLive: {
      const Element* sid = sized(3, 4);
      if (!sid) return fail(kBadRequest);
      const auto it = streams_.find(get_u32(sid->payload.data()));
      // Stop-live for an unknown stream or another session's fails with 50301.
      if (it == streams_.end() || it->second.session != *session) return fail(50301);
      stop_media(it->second);
      streams_.erase(it);
      return r;
    }
    default:
      // Any request type not handled above fails with 50002.
      return fail(kBadRequest);
  }
}

// Answer elements shared by start-live and playback-open. The media element says 5, this device's
// port, 2, and the bind address (zero if it is not IPv4 text); the id is the stream id; the
// identifier is what the media connection must present.
Simulator::StreamReply Simulator::stream_reply(uint32_t id) const {
  StreamReply sr;
  // Transport kind 5, this device's port and address: where the client
  // connects for a stream over TCP.
  sr.media.assign(24, 0);
  sr.media[0] = 5;
  put_u16(sr.media, 2, server_.port());
  put_u16(sr.media, 4, 2);
  in_addr self{};
  ::inet_pton(AF_INET, cfg_.bind.c_str(), &self);
  std::memcpy(sr.media.data() + 8, &self.s_addr, 4);
  sr.id.assign(4, 0);
  put_u32(sr.id, 0, id);
  const std::string ident = stream_identifier(id);
  sr.ident.assign(ident.begin(), ident.end());
  return sr;
}

// Called with mu_ held.
Message Simulator::vod_query(const Message& req, Message r, int channel) {
  // Element 4 was checked as 8 bytes by the caller: begin then end, in seconds.
  const uint8_t* range = req.find(4)->payload.data();
  const uint32_t begin = get_u32(range);
  const uint32_t end = get_u32(range + 4);
  // A record item named "ch<C>-<begin>", type 1, with its begin and end.
  const auto put = [&](uint32_t b, uint32_t e) {
    Bytes rec(kRecordItem, 0);
    const std::string name = "ch" + std::to_string(channel) + "-" + std::to_string(b);
    std::memcpy(rec.data(), name.data(), std::min<size_t>(name.size(), 63));
    put_u32(rec, 64, 1);
    put_u32(rec, 68, b);
    put_u32(rec, 72, e);
    r.elements.push_back({510, rec});
  };
  // Spans set for the channel replace generated recordings, answered in stored order if they
  // overlap the range.
  if (const auto spans = modes_.channel_spans.find(channel); spans != modes_.channel_spans.end()) {
    for (const auto& [b, e] : spans->second)
      if (e >= begin && b <= end && r.elements.size() < kQueryPage) put(b, e);
    return r;
  }
  // A per-channel count wins over the global one.
  const auto per_day = modes_.channel_recordings.count(channel) ? modes_.channel_recordings.at(channel)
                                                                : modes_.recordings;
  // No recordings for count 0 or a reversed range.
  if (per_day <= 0 || end < begin) return r;
  // 24 per day gives 3600 s slots, each ending one second before the next begins. A count that
  // does not divide 86400, such as 7, leaves the day's last seconds without a recording.
  const uint32_t slot = kDaySeconds / static_cast<uint32_t>(per_day);
  // With 24 per day and the range 91400..95400, day 1 gives 90000..93599 and 93600..97199;
  // 86400..89999 ends before the range.
  for (uint64_t day = begin / kDaySeconds; day <= end / kDaySeconds && r.elements.size() < kQueryPage; ++day) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(per_day) && r.elements.size() < kQueryPage; ++i) {
      const uint64_t b = day * kDaySeconds + uint64_t{i} * slot;
      const uint64_t e = b + slot - 1;
      // Recordings that would end past the 32-bit range are skipped.
      if (e < begin || b > end || e > UINT32_MAX) continue;
      put(static_cast<uint32_t>(b), static_cast<uint32_t>(e));
    }
  }
  return r;
}

// Called with mu_ held.
Message Simulator::vod_play(const Message& req, Message r, uint32_t session) {
  // Element 511 holds the parameter (position) then the command.
  const uint32_t id = get_u32(req.find(3)->payload.data());
  const uint8_t* play = req.find(511)->payload.data();
  const uint32_t param = get_u32(play);
  const uint32_t cmd = get_u32(play + 4);
  const auto it = streams_.find(id);
  if (it == streams_.end() || !it->second.vod || it->second.session != session) {
    r.kind = kFailedReply;
    r.result = kPlaybackMissing;
    return r;
  }
  Stream& s = it->second;
  // Positions are held inside the recording.
  const auto clamp = [&](uint32_t pos) { return std::min(std::max(pos, s.vod_begin), s.vod_end); };
  // The position reached so far is taken before the clock restarts, so pause, resume and speed
  // keep it.
  const uint32_t now_pos = vod_position(s);
  s.since = std::chrono::steady_clock::now();
  // 9 with a position seeks and plays; 104 seeks but keeps a pause.
  if ((cmd == 9 && param != kNoParam) || cmd == 104) {
    s.pos_base = clamp(param);
    if (cmd == 9) s.paused = false;
  } else if (cmd == 100) {
    s.pos_base = now_pos;
    s.paused = true;
  } else if (cmd == 101) {
    s.pos_base = now_pos;
    s.paused = false;
  } else if (cmd >= 7 && cmd <= 13) {
    s.pos_base = now_pos;
    s.speed = cmd;
  } else {
    r.kind = kFailedReply;
    r.result = kBadRequest;
    return r;
  }
  // The sender restarts so it shows the new position and pace.
  restart_sender(id);
  return r;
}

// The position grows by speed quarters per 4000 ms: after 10000 ms, code 9 (4 quarters) adds 10 s
// and code 13 (64 quarters) adds 160 s; it never passes the end.
uint32_t Simulator::vod_position(const Stream& s) {
  if (s.paused) return s.pos_base;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.since);
  const uint64_t pos = s.pos_base + static_cast<uint64_t>(ms.count()) * speed_quarters(s.speed) / 4000;
  return static_cast<uint32_t>(std::min<uint64_t>(pos, s.vod_end));
}

// --- sending --------------------------------------------------------------

bool Simulator::send_message(Conn& conn, const Message& m) {
  // The modes are copied under mu_ and the write happens after releasing it, so a slow client does
  // not block other connections.
  Bytes out;
  size_t split;
  int pause_ms;
  {
    std::lock_guard<std::mutex> lock(mu_);
    out = modes_.garbage;
    const Bytes msg = encode(m, modes_.big_endian);
    out.insert(out.end(), msg.begin(), msg.end());
    split = modes_.split;
    pause_ms = modes_.split_pause_ms;
  }
  // Garbage bytes, if any, go in front of the encoded message and are split with it.
  return send_raw(conn, out, split, pause_ms);
}

bool Simulator::send_raw(Conn& conn, const Bytes& bytes, size_t split, int pause_ms) {
  return conn.write(bytes.data(), bytes.size(), split, pause_ms);
}

// Returns the number of alarm connections the push was written to.
int Simulator::push(uint16_t type, uint32_t code, int channel, uint64_t time) {
  Message m;
  // Exception reports go as requests, alarm reports as notifications.
  m.kind = type == kExceptionReport ? kRequest : kNotify;
  m.type = type;
  std::vector<std::shared_ptr<Conn>> targets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    m.id = next_push_id_++;
    m.elements.push_back({5, res_code(channel)});
    if (type == kExceptionReport) {
      Bytes p(8, 0);
      put_u32(p, 0, code);
      m.elements.push_back({505, p});
    } else {
      Bytes p(20, 0);
      put_u16(p, 0, static_cast<uint16_t>(code));
      // Alarm element: type in bytes 0..1, time in bytes 4..11.
      put_u64(p, 4, time);
      m.elements.push_back({644, p});
    }
    // Targets are collected under mu_ and written to after it is released.
    for (auto& [id, s] : sessions_) {
      if (auto c = s.alarm.lock()) targets.push_back(c);
    }
  }
  int sent = 0;
  for (auto& c : targets) sent += send_message(*c, m) ? 1 : 0;
  return sent;
}

void Simulator::record(const std::string& line) { requests_.add(line); }

// --- media ----------------------------------------------------------------

// Called with mu_ held.
void Simulator::start_media(uint32_t stream_id) {
  // With --no-media nothing is queued, so streams never send.
  if (!cfg_.media) return;
  // A stream queued twice starts once, as spawn_sender skips streams that have a sender.
  media_queue_.push_back(stream_id);
  media_cv_.notify_all();
}

// The only thread that starts senders; it also reaps finished ffmpeg children on every wake, at
// least every 500 ms.
void Simulator::media_loop() {
  set_thread_name("vmpsim-media");
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    media_cv_.wait_for(lock, std::chrono::milliseconds(500));
    while (!media_queue_.empty() && !stopping_) {
      const uint32_t id = media_queue_.front();
      media_queue_.pop_front();
      spawn_sender(id);
    }
    // reap_children takes mu_ itself.
    lock.unlock();
    reap_children();
    lock.lock();
  }
}

// Called with mu_ held, on the media thread.
void Simulator::spawn_sender(uint32_t stream_id) {
  // Skips streams already gone, running, paused or without a target port.
  const auto it = streams_.find(stream_id);
  // A paused playback sends nothing until it resumes.
  if (it == streams_.end() || it->second.pid > 0 || it->second.sender || it->second.port == 0 || it->second.paused)
    return;
  Stream& s = it->second;
  // IP channels have no configuration and use 640x360 at 25 fps.
  ChannelConfig ch{"", 640, 360, 25};
  if (s.channel >= 1 && s.channel <= static_cast<int>(cfg_.channels.size())) ch = cfg_.channels[s.channel - 1];
  // Only the built-in sender is used unless a stored file plays back, H.265 is chosen or an ffmpeg
  // path was given.
  if (!(s.vod && !modes_.file.empty()) && !modes_.hevc && cfg_.ffmpeg.empty()) {
    // H.264 of the test pattern is encoded here; a stored file and H.265 go
    // through ffmpeg.
    PatternSettings settings{ch.width, ch.height, ch.fps, modes_.g711 || (ch.sound && !s.vod), modes_.low_latency};
    // Playbacks draw their position and pace on the pattern.
    if (s.vod) {
      settings.show_position = true;
      settings.position = vod_position(s);
      settings.speed_quarters = speed_quarters(s.speed);
    }
    std::string error;
    // One sender per stream, owned by the stream; kill_sender drops it.
    s.sender = PatternSender::start(settings, s.address, s.port, error);
    if (!s.sender) std::fprintf(stderr, "pelora-vmp-sim: no media sender: %s\n", error.c_str());
    return;
  }
  // ffmpeg's built-in test source at the channel's size and rate.
  const std::string src = "testsrc2=size=" + std::to_string(ch.width) + "x" + std::to_string(ch.height) +
                          ":rate=" + std::to_string(ch.fps);
  const std::string dst = "rtp://" + s.address + ":" + std::to_string(s.port);
  std::vector<std::string> argv = {cfg_.ffmpeg.empty() ? "ffmpeg" : cfg_.ffmpeg, "-hide_banner", "-loglevel", "error",
                                   "-nostdin", "-re"};
  // A stored file starts at the playback's offset modulo its length: begin 1000, position 1130, a
  // 60 s file gives 10.
  if (s.vod && !modes_.file.empty()) {
    // A stored recording: the file's video from the position's offset.
    const uint32_t offset = (vod_position(s) - s.vod_begin) % modes_.file_seconds;
    argv.insert(argv.end(), {"-ss", std::to_string(offset), "-i", modes_.file, "-map", "0:v", "-c:v", "copy", "-an",
                             "-f", "rtp", dst});
  } else {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", src});
    // Sound goes as a second RTP stream to the same relay: the receiver
    // tells the two apart by payload type (0 for G.711 u-law).
    const bool g711 = modes_.g711 || (ch.sound && !s.vod);
    // A 440 Hz tone at 8000 Hz as the second input.
    if (g711) argv.insert(argv.end(), {"-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    argv.insert(argv.end(), {"-map", "0:v"});
    if (s.vod && ::access(kFont, R_OK) == 0) {
      // The playback position, running at the speed code's pace.
      char text[160];
      // Begin value plus elapsed seconds times quarters over 4: at code 11 (16 quarters) the
      // number rises 4 per second.
      std::snprintf(text, sizeof text, "%%{eif\\:%u+t*%u/4\\:d}", vod_position(s), speed_quarters(s.speed));
      argv.insert(argv.end(), {"-vf", std::string("drawtext=fontfile=") + kFont +
                                          ":fontsize=28:fontcolor=white:box=1:boxcolor=black:x=8:y=8:text='" + text +
                                          "'"});
    }
    // The low-latency options apply only to the libx264 encoder.
    if (modes_.low_latency && !modes_.hevc)
      argv.insert(argv.end(), {"-threads", "1", "-preset", "ultrafast", "-x264-params",
                               "rc-lookahead=0:sync-lookahead=0:mbtree=0"});
    if (modes_.hevc)
      // Payload type 108 is what receivers here take for H.265.
      argv.insert(argv.end(), {"-c:v", "libx265", "-x265-params", "log-level=none", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", "-bf", "0", "-g", "50", "-an", "-payload_type", "108", "-f",
                               "rtp", dst});
    else
      argv.insert(argv.end(),
                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "50", "-an", "-f", "rtp", dst});
    // The sound goes as a second RTP output to the same target.
    if (g711)
      argv.insert(argv.end(), {"-map", "1:a", "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "rtp", dst});
  }
  // The argument pointers are built before fork, so the child only calls exec.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // If the parent died between fork and prctl, getppid differs and the child exits instead of
  // running unowned.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The sender must not outlive the recorder, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The child starts with no blocked signals, whatever the forking thread blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The child's standard streams all point at /dev/null.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The media thread reaps this pid; kill_sender kills and waits for it.
  s.pid = pid;
}

// Called with mu_ held.
void Simulator::stop_media(Stream& s) {
  // Shutting the relay connection makes its thread's read see the end and leave its loop.
  if (auto c = s.media_conn.lock()) {
    // Ends the relay; its thread closes the connection.
    c->shutdown();
  }
  // The sender holds nothing worth a graceful end; a quick stop keeps
  // stop-live replies fast.
  kill_sender(s);
}

// Called with mu_ held.
void Simulator::kill_sender(Stream& s) {
  // The built-in sender never takes mu_, so it is joined here at once.
  s.sender.reset();
  // An ffmpeg child is killed and waited for here, so its pid is never reaped twice.
  if (s.pid <= 0) return;
  ::kill(s.pid, SIGKILL);
  ::waitpid(s.pid, nullptr, 0);
  s.pid = -1;
}

// Called with mu_ held.
void Simulator::restart_sender(uint32_t stream_id) {
  // Stops the sender and queues a new one unless paused or without a target.
  const auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  kill_sender(it->second);
  if (!it->second.paused && it->second.port != 0) start_media(stream_id);
}

// Takes mu_ itself; the caller must not hold it.
void Simulator::end_session_streams(uint32_t session) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second.session == session) {
      stop_media(it->second);
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

// WNOHANG never waits; an exited sender is not restarted until its stream is queued again.
void Simulator::reap_children() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, s] : streams_) {
    if (s.pid > 0 && ::waitpid(s.pid, nullptr, WNOHANG) == s.pid) s.pid = -1;
  }
}

// --- control ----------------------------------------------------------------

Bytes Simulator::output_code(int i) const {
  // Codes set by alarm-output-codes come first; beyond them, generated codes number outputs from 1
  // in byte 7.
  if (static_cast<size_t>(i) < modes_.output_list.size()) return modes_.output_list[static_cast<size_t>(i)];
  Bytes code(8, 0);
  code[0] = 32;  // alarm output
  code[4] = 3;
  code[7] = static_cast<uint8_t>(i + 1);
  return code;
}

// Runs one control command under mu_ and returns its answer line. Modes use -2 for off and -1 for
// every request type.
std::string Simulator::command(const std::string& line) {
  const auto w = split_words(line);
  if (w.empty()) return "error empty command\n";
  const std::string& cmd = w[0];
  // "X off" must be exactly two words.
  const bool off = w.size() == 2 && w[1] == "off";
  uint64_t n = 0;
  // Optional message-type filter at position `at`.
  const auto type_at = [&](size_t at, int& out) {
    // A missing type means every type; more words than one type, or a bad number, fail.
    if (w.size() <= at) {
      out = -1;
      return true;
    }
    if (w.size() != at + 1 || !parse_uint(w[at], 65535, n)) return false;
    out = static_cast<int>(n);
    return true;
  };
  std::lock_guard<std::mutex> lock(mu_);
  // "hold TYPE N" holds only the next N requests of that type.
  if (cmd == "hold" && w.size() == 3) {
    uint64_t type = 0;
    if (!parse_uint(w[1], 65535, type) || !parse_uint(w[2], 1000000, n) || n == 0)
      return "error usage: hold [TYPE [N]] | hold off\n";
    modes_.hold_type = static_cast<int>(type);
    modes_.hold_left = static_cast<int>(n);
    return "ok\n";
  }
  if (cmd == "silent" || cmd == "wrong-id" || cmd == "hold") {
    // A plain hold or hold off ends any countdown.
    if (cmd == "hold") modes_.hold_left = 0;
    int& slot = cmd == "silent" ? modes_.silent_type : cmd == "hold" ? modes_.hold_type : modes_.wrong_id_type;
    if (off) {
      slot = -2;
      return "ok\n";
    }
    int t;
    if (!type_at(1, t)) return "error usage: " + cmd + " [TYPE] | " + cmd + " off\n";
    slot = t;
    return "ok\n";
  }
  if (cmd == "refuse") {
    if (off) {
      modes_.refuse_type = -2;
      return "ok\n";
    }
    int t;
    // CODE is checked before the optional type.
    if (w.size() < 2 || !parse_uint(w[1], 65535, n)) return "error usage: refuse CODE [TYPE] | refuse off\n";
    const uint16_t code = static_cast<uint16_t>(n);
    if (!type_at(2, t)) return "error usage: refuse CODE [TYPE] | refuse off\n";
    modes_.refuse_code = code;
    modes_.refuse_type = t;
    return "ok\n";
  }
  if (cmd == "refuse-stream") {
    if (off) {
      modes_.refuse_stream_type = -2;
      return "ok\n";
    }
    uint64_t st = 0;
    // The stream type is compared with element 503 of start-live requests.
    if (w.size() != 3 || !parse_uint(w[1], 65535, n) || !parse_uint(w[2], 255, st)) {
      return "error usage: refuse-stream CODE STREAMTYPE | refuse-stream off\n";
    }
    modes_.refuse_stream_code = static_cast<uint16_t>(n);
    modes_.refuse_stream_type = static_cast<int>(st);
    return "ok\n";
  }
  if (cmd == "split") {
    if (off) {
      modes_.split = 0;
      return "ok\n";
    }
    uint64_t pause = 20;
    n = 0;
    if (w.size() > 3 || (w.size() >= 2 && !parse_uint(w[1], 1 << 20, n)) ||
        (w.size() == 3 && !parse_uint(w[2], 5000, pause))) {
      return "error usage: split [N [MS]] | split off\n";
    }
    // N 0 is kept as SIZE_MAX, apart from off's 0.
    modes_.split = n == 0 ? SIZE_MAX : n;
    modes_.split_pause_ms = static_cast<int>(pause);
    return "ok\n";
  }
  if (cmd == "garbage") {
    if (off) {
      modes_.garbage.clear();
      return "ok\n";
    }
    std::string hex;
    // Words are joined, so "00 11" and "0011" give the same bytes; at most 4096 bytes.
    for (size_t i = 1; i < w.size(); ++i) hex += w[i];
    if (hex.empty()) hex = "001122bc33";
    const auto bytes = from_hex(hex);
    if (!bytes || bytes->size() > 4096) return "error usage: garbage [HEX] | garbage off\n";
    modes_.garbage = *bytes;
    return "ok\n";
  }
  if (cmd == "streams") {
    // Up to 64 stream records per channel.
    if (w.size() != 2 || !parse_uint(w[1], 64, n)) return "error usage: streams N\n";
    modes_.streams = static_cast<int>(n);
    return "ok\n";
  }
  if (cmd == "stream-cap") {
    if (off) {
      modes_.stream_cap = -1;
      return "ok\n";
    }
    if (w.size() != 2 || !parse_uint(w[1], INT32_MAX, n)) return "error usage: stream-cap N | stream-cap off\n";
    modes_.stream_cap = static_cast<int>(n);
    return "ok\n";
  }
  if (cmd == "stream-profile") {
    if (off) {
      modes_.stream_profile.clear();
      modes_.vin_fps = 25;
      return "ok\n";
    }
    // VINFPS INDEX:WxH:FPS:KBPS...
    uint64_t fps = 0;
    std::vector<Bytes> records;
    // Three to seven words: VINFPS and one to five records.
    bool good = w.size() >= 3 && w.size() <= 7 && parse_uint(w[1], 255, fps);
    for (size_t i = 2; good && i < w.size(); ++i) {
      uint64_t index = 0, width = 0, height = 0, rate = 0, kbps = 0;
      // "1:1280x720:25:2048" splits at colon 1, 'x' 6, colons 10 and 13: index 1, 1280x720, 25
      // fps, 2048 kbps.
      const auto c1 = w[i].find(':'), x = w[i].find('x', c1 + 1);
      const auto c2 = w[i].find(':', x + 1), c3 = w[i].find(':', c2 + 1);
      good = c1 != std::string::npos && x != std::string::npos && c2 != std::string::npos &&
             c3 != std::string::npos && parse_uint(w[i].substr(0, c1), 255, index) &&
             parse_uint(w[i].substr(c1 + 1, x - c1 - 1), 65535, width) &&
             parse_uint(w[i].substr(x + 1, c2 - x - 1), 65535, height) &&
             parse_uint(w[i].substr(c2 + 1, c3 - c2 - 1), 255, rate) &&
             parse_uint(w[i].substr(c3 + 1), UINT32_MAX, kbps);
      if (!good) break;
      Bytes rec(36, 0);
      rec[0] = static_cast<uint8_t>(index);
      rec[1] = 1;
      rec[2] = 2;
      put_u32(rec, 4, 5);
      put_u32(rec, 12, static_cast<uint32_t>(rate));
      put_u32(rec, 16, static_cast<uint32_t>(kbps));
      // Offset 20 gets twice the frame rate: 25 gives 50.
      put_u32(rec, 20, static_cast<uint32_t>(2 * rate));
      put_u16(rec, 24, static_cast<uint16_t>(height));
      put_u16(rec, 26, static_cast<uint16_t>(width));
      put_u16(rec, 28, 1920);
      put_u16(rec, 30, 1080);
      rec[32] = static_cast<uint8_t>(fps);
      records.push_back(rec);
    }
    if (!good) return "error usage: stream-profile VINFPS INDEX:WxH:FPS:KBPS... | stream-profile off\n";
    modes_.stream_profile = std::move(records);
    modes_.vin_fps = static_cast<int>(fps);
    // Written configurations are forgotten so the new profile is what reads return.
    written_streams_.clear();
    return "ok\n";
  }
  if (cmd == "alter-bitrate") {
    if (w.size() != 1 && !off) return "error usage: alter-bitrate | alter-bitrate off\n";
    modes_.alter_bitrate = !off;
    return "ok\n";
  }
  // Counts of codes and states may differ; extra states report 0.
  if (cmd == "alarm-outputs") {
    uint64_t states = 0;
    if (w.size() != 3 || !parse_uint(w[1], 1024, n) || !parse_uint(w[2], 1024, states))
      return "error usage: alarm-outputs CODES STATES\n";
    modes_.output_codes = static_cast<int>(n);
    modes_.output_states = static_cast<int>(states);
    return "ok\n";
  }
  if (cmd == "alarm-output-codes") {
    if (off) {
      modes_.output_list.clear();
      modes_.output_codes = modes_.output_states = 3;
      output_on_.clear();
      return "ok\n";
    }
    std::vector<Bytes> codes;
    std::vector<uint8_t> states;
    for (size_t i = 1; i < w.size(); ++i) {
      const auto eq = w[i].find('=');
      const auto code = from_hex(w[i].substr(0, eq));
      const std::string state = eq == std::string::npos ? "0" : w[i].substr(eq + 1);
      // A code is exactly 8 bytes of hex, with "=0" or "=1" or nothing after it.
      if (!code || code->size() != 8 || (state != "0" && state != "1") || codes.size() >= 1024)
        return "error usage: alarm-output-codes HEX[=1]... | alarm-output-codes off\n";
      codes.push_back(*code);
      states.push_back(state == "1" ? 1 : 0);
    }
    if (codes.empty()) return "error usage: alarm-output-codes HEX[=1]... | alarm-output-codes off\n";
    modes_.output_list = std::move(codes);
    // The codes and their states replace generated ones and the states read so far.
    modes_.output_codes = modes_.output_states = static_cast<int>(states.size());
    output_on_ = std::move(states);
    return "ok\n";
  }
  if (cmd == "alarm-output-states") {
    output_on_.resize(static_cast<size_t>(modes_.output_codes), 0);
    std::string out = "ok";
    for (uint8_t on : output_on_) out += on ? " 1" : " 0";
    return out + "\n";
  }
  // A channel count sets one channel; a global count clears every per-channel count.
  if (cmd == "recordings") {
    uint64_t ch = 0;
    if ((w.size() != 2 && w.size() != 3) || !parse_uint(w[1], kDaySeconds, n) ||
        (w.size() == 3 && (!parse_uint(w[2], 255, ch) || ch == 0)))
      return "error usage: recordings N [CHANNEL]\n";
    if (w.size() == 3) {
      modes_.channel_recordings[static_cast<int>(ch)] = static_cast<int>(n);
    } else {
      modes_.recordings = static_cast<int>(n);
      modes_.channel_recordings.clear();
    }
    return "ok\n";
  }
  if (cmd == "spans") {
    uint64_t ch = 0;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    bool good = w.size() >= 3 && parse_uint(w[1], 255, ch) && ch != 0;
    for (size_t i = 2; good && i < w.size(); ++i) {
      const auto dash = w[i].find('-');
      uint64_t b = 0, e = 0;
      good = dash != std::string::npos && parse_uint(w[i].substr(0, dash), UINT32_MAX, b) &&
             parse_uint(w[i].substr(dash + 1), UINT32_MAX, e) && b <= e;
      if (good) spans.emplace_back(static_cast<uint32_t>(b), static_cast<uint32_t>(e));
    }
    // Spans must have begin ≤ end; at most one query page.
    if (!good || spans.size() > kQueryPage) return "error usage: spans CHANNEL BEGIN-END...\n";
    modes_.channel_spans[static_cast<int>(ch)] = std::move(spans);
    return "ok\n";
  }
  if (cmd == "alarm-log") {
    std::vector<Modes::LogRecord> log;
    bool good = true;
    for (size_t i = 1; good && i < w.size(); ++i) {
      uint64_t t = 0, m = 0, sub = 0, ch = 0;
      const auto p1 = w[i].find(':'), p2 = w[i].find(':', p1 + 1), p3 = w[i].find(':', p2 + 1);
      good = p1 != std::string::npos && p2 != std::string::npos && p3 != std::string::npos &&
             parse_uint(w[i].substr(0, p1), UINT32_MAX, t) && parse_uint(w[i].substr(p1 + 1, p2 - p1 - 1), 0xFFFF, m) &&
             parse_uint(w[i].substr(p2 + 1, p3 - p2 - 1), 0xFFFF, sub) && parse_uint(w[i].substr(p3 + 1), 255, ch);
      if (good)
        log.push_back({static_cast<uint32_t>(t), static_cast<uint16_t>(m), static_cast<uint16_t>(sub),
                       static_cast<uint32_t>(ch)});
    }
    // An empty list is allowed and makes the log answer no records.
    if (!good || log.size() > kQueryPage) return "error usage: alarm-log SECONDS:MAIN:SUB:CHANNEL...\n";
    modes_.alarm_log = std::move(log);
    modes_.alarm_log_set = true;
    return "ok\n";
  }
  // The file must be readable now, and its length must be at least one second.
  if (cmd == "media" && w.size() == 4 && w[1] == "file") {
    if (!parse_uint(w[3], UINT32_MAX, n) || n == 0 || ::access(w[2].c_str(), R_OK) != 0)
      return "error usage: media file PATH SECONDS\n";
    modes_.file = w[2];
    modes_.file_seconds = static_cast<uint32_t>(n);
    return "ok\n";
  }
  // Choosing a codec drops any stored file.
  if (cmd == "media") {
    if ((w.size() != 2 && w.size() != 3) || (w[1] != "h264" && w[1] != "h265") || (w.size() == 3 && w[2] != "g711"))
      return "error usage: media h264|h265 [g711]\n";
    modes_.hevc = w[1] == "h265";
    modes_.g711 = w.size() == 3;
    modes_.file.clear();
    return "ok\n";
  }
  if (cmd == "encoder") {
    if (w.size() != 2 || (w[1] != "low-latency" && w[1] != "default"))
      return "error usage: encoder low-latency|default\n";
    modes_.low_latency = w[1] == "low-latency";
    return "ok\n";
  }
  if (cmd == "refuse-nth") {
    uint64_t type = 0, nth = 0;
    if (w.size() != 4 || !parse_uint(w[1], 65535, n) || !parse_uint(w[2], 65535, type) ||
        !parse_uint(w[3], 1000000, nth) || nth == 0)
      return "error usage: refuse-nth CODE TYPE N\n";
    modes_.refuse_nth_code = static_cast<uint16_t>(n);
    modes_.refuse_nth_type = static_cast<int>(type);
    modes_.refuse_nth_left = static_cast<int>(nth);
    return "ok\n";
  }
  if (cmd == "byteorder") {
    if (w.size() == 2 && (w[1] == "big" || w[1] == "little")) {
      modes_.big_endian = w[1] == "big";
      return "ok\n";
    }
    return "error usage: byteorder big|little\n";
  }
  // Held replies are taken out and mu_ released while writing, because send_message takes mu_
  // itself. Replies whose connection is gone are not counted.
  if (cmd == "release" && w.size() == 1) {
    auto held = std::move(held_);
    held_.clear();
    mu_.unlock();
    int sent = 0;
    for (const auto& [weak, reply] : held) {
      const auto conn = weak.lock();
      if (conn && send_message(*conn, reply)) ++sent;
    }
    mu_.lock();
    return "ok " + std::to_string(sent) + "\n";
  }
  // Resets modes only; held replies, written streams, output states and the log stay.
  if (cmd == "normal") {
    modes_ = Modes{};
    return "ok\n";
  }
  // The time defaults to now; an exception code may use 32 bits, an alarm type 16.
  if (cmd == "push") {
    uint64_t code, channel, time = static_cast<uint64_t>(::time(nullptr));
    const bool exc = w.size() == 4 && w[1] == "exception";
    const bool alarm = (w.size() == 4 || w.size() == 5) && w[1] == "alarm";
    if ((!exc && !alarm) || !parse_uint(w[2], alarm ? 65535 : 0xFFFFFFFFu, code) || !parse_uint(w[3], 255, channel) ||
        (w.size() == 5 && !parse_uint(w[4], UINT64_MAX, time))) {
      return "error usage: push exception CODE CHANNEL | push alarm TYPE CHANNEL [SECONDS]\n";
    }
    // push takes mu_ itself, so it is released around the call.
    mu_.unlock();
    const int sent = push(exc ? kExceptionReport : kAlarmReport, static_cast<uint32_t>(code),
                          static_cast<int>(channel), time);
    mu_.lock();
    return "ok " + std::to_string(sent) + "\n";
  }
  if (cmd == "requests") return requests_.text() + "end\n";
  if (cmd == "clear") {
    requests_.clear();
    return "ok\n";
  }
  // Alarms counts sessions whose alarm connection is still alive.
  if (cmd == "status") {
    size_t alarms = 0;
    for (auto& [id, s] : sessions_) alarms += s.alarm.lock() ? 1 : 0;
    return "ok sessions=" + std::to_string(sessions_.size()) + " alarms=" + std::to_string(alarms) +
           " streams=" + std::to_string(streams_.size()) + "\n";
  }
  if (cmd == "help") {
    const std::string u = usage();
    return u.substr(u.find("Control port:")) + "end\n";
  }
  // Any unknown word, or a known one with the wrong word count, ends here.
  return "error unknown command " + cmd + "\n";
}

}  // namespace pelora::vmpsim
