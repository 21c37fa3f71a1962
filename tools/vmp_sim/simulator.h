// The simulated VMP recorder: a device of our own that answers login,
// keep-alive, logout, PTZ, presets, alarm binding, live-view, recording
// search and playback requests, pushes alarm and exception reports, and
// misbehaves on command.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim_common/sim_server.h"
#include "tools/sim_common/sim_setup.h"
#include "tools/vmp_sim/pattern_sender.h"
#include "tools/vmp_sim/wire.h"

namespace pelora::vmpsim {

struct ChannelConfig {
  std::string name;
  int width = 640;
  int height = 360;
  int fps = 25;
  bool sound = false;  // G.711 u-law sound beside the live video, whatever the media mode
};

// The address, ports, account and log are the common ones; logins held at
// once default to 4096.
struct Config : pelora::tools::SimConfig {
  Config() { max_sessions = 4096; }
  std::string name = "Pelora-Sim";
  std::vector<ChannelConfig> channels;  // local video channels, numbered from 1
  int ip_channels = 0;
  int kind = 1;  // device kind in the device information (1 recorder)
  // Password transform offered to clients (exponent, modulus).
  std::optional<std::pair<uint32_t, uint64_t>> transform;
  bool media = true;
  // Empty: H.264 of the test pattern is encoded by the simulator itself and
  // ffmpeg from the PATH sends the rest; else this program sends every stream.
  std::string ffmpeg;
};

// Fills `channels` with `n` default channels named "Channel N".
void default_channels(Config& c, int n);
// Reads a config file (see usage()); false with `error` on a bad line.
bool load_config_file(const std::string& path, Config& c, std::string& error);
// Parses the command line; false with `error`. Sets `help` for --help.
bool parse_args(const std::vector<std::string>& args, Config& c, bool& help, std::string& error);
std::string usage();

class Simulator {
 public:
  explicit Simulator(Config config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the device and control ports and starts the threads.
  bool start(std::string& error);
  // Stops every thread, closes every connection, ends every media sender.
  void stop();

  uint16_t port() const { return server_.port(); }
  uint16_t control_port() const { return server_.control_port(); }

  // One control command (a line without its newline); returns the answer,
  // one or more lines each ending in '\n'.
  std::string command(const std::string& line);

 private:
  using Conn = pelora::tools::SimConnection;
  struct Session {
    Bytes token;  // payload of the session element handed out at login
    std::string user;
    std::weak_ptr<Conn> alarm;
    uint64_t last_use = 0;  // request counter value of its latest request
  };
  struct Stream {
    uint32_t session = 0;
    int channel = 0;
    std::string address;
    uint16_t port = 0;
    pid_t pid = -1;                         // an ffmpeg sender
    std::unique_ptr<PatternSender> sender;  // or the built-in one
    // Link mode 1: the client connects for the media; RTP goes out
    // interleaved on that connection.
    bool tcp = false;
    std::weak_ptr<Conn> media_conn;
    // A playback of [vod_begin, vod_end]: its position runs from pos_base
    // since `since` at the speed code's pace unless paused.
    bool vod = false;
    uint32_t vod_begin = 0;
    uint32_t vod_end = 0;
    uint32_t pos_base = 0;
    uint32_t speed = 9;
    bool paused = false;
    std::chrono::steady_clock::time_point since{};
  };
  // Misbehaviour that applies to replies; type -1 means every message type.
  struct Modes {
    int silent_type = -2;  // -2: off
    int refuse_type = -2;
    uint16_t refuse_code = 0;
    int refuse_stream_type = -2;  // start-live requests of this stream type fail
    uint16_t refuse_stream_code = 0;
    int wrong_id_type = -2;
    int hold_type = -2;  // requests carried out, replies kept until "release"
    int hold_left = 0;   // replies still to keep before the mode ends (0: no end)
    size_t split = 0;  // 0: off; SIZE_MAX: two halves; else bytes per write
    int split_pause_ms = 20;
    Bytes garbage;
    bool big_endian = false;
    // Recorder settings the queries report.
    int streams = 2;        // stream records per channel
    int stream_cap = -1;    // the capability reported (-1: the stream count)
    // Stream records (second format) every channel reports instead of the
    // generated ones, with the input frame rate; a 707 then keeps a bit rate
    // of half what it was given when alter_bitrate is set.
    std::vector<Bytes> stream_profile;
    int vin_fps = 25;
    bool alter_bitrate = false;
    int output_codes = 3;   // alarm outputs (resource codes) ...
    int output_states = 3;  // ... and the states reported for them
    std::vector<Bytes> output_list;  // the outputs' resource codes where given, else generated
    int recordings = 24;    // recordings per channel and day
    std::map<int, int> channel_recordings;  // ... per channel where set
    // Recordings given as spans [begin, end] (seconds since 1970) of a
    // channel, in their order; they take the place of the generated ones.
    std::map<int, std::vector<std::pair<uint32_t, uint32_t>>> channel_spans;
    // The device log's alarm records in place of the generated ones.
    struct LogRecord {
      uint32_t time = 0;
      uint16_t main_type = 0, sub_type = 0;
      uint32_t channel = 0;
    };
    std::vector<LogRecord> alarm_log;
    bool alarm_log_set = false;
    // What media senders encode: H.265 instead of H.264, and G.711 u-law
    // sound at 8000 Hz beside the video.
    bool hevc = false;
    bool g711 = false;
    // The video encoder hands out each picture as it is made, as a camera's
    // live encoder does, instead of holding a second or two of pictures for
    // look-ahead, and spends little processor time doing so: a new stream
    // shows its first picture at once, even on a busy machine. On by
    // default: the recorder stands in for a device's hardware encoder, which
    // costs its host nothing, and x264's own settings cost four times the
    // processor time of the app that decodes the stream.
    bool low_latency = true;
    // Playbacks send this H.264 file instead (copied, not encoded), from
    // the playback position's offset into its recording, wrapped at the
    // file's length in seconds.
    std::string file;
    uint32_t file_seconds = 0;
    int refuse_nth_type = -2;  // the refuse_nth_left-th next request of this type fails once
    int refuse_nth_left = 0;
    uint16_t refuse_nth_code = 0;
  };
  struct Reply {
    std::optional<Message> msg;
    bool close_after = false;
  };

  void serve(const std::shared_ptr<Conn>& conn);
  // Carries one stream's RTP on a media connection until either side ends.
  void relay_media(const std::shared_ptr<Conn>& conn, const Bytes& hello);
  // Handles one request; returns what to send (if anything).
  Reply handle(const Message& req, const std::shared_ptr<Conn>& conn);
  Message handle_request(const Message& req, std::optional<uint32_t> session, const std::shared_ptr<Conn>& conn);
  bool send_message(Conn& conn, const Message& m);
  bool send_raw(Conn& conn, const Bytes& bytes, size_t split, int pause_ms);
  std::optional<uint32_t> session_of(const Message& req);
  Bytes res_code(int channel) const;
  // The resource code of alarm output i (given, or generated from i).
  Bytes output_code(int i) const;
  int push(uint16_t type, uint32_t code, int channel, uint64_t time);
  void record(const std::string& line);
  void start_media(uint32_t stream_id);
  void media_loop();
  void spawn_sender(uint32_t stream_id);
  void stop_media(Stream& s);
  // Ends a stream's sender only (its media connection stays), then starts a
  // new one unless the playback is paused.
  void restart_sender(uint32_t stream_id);
  void kill_sender(Stream& s);
  static uint32_t vod_position(const Stream& s);
  // The elements of a start-live or playback-open answer: media address
  // (501), stream identifier (3) and the identification text (573).
  struct StreamReply {
    Bytes media, id, ident;
  };
  StreamReply stream_reply(uint32_t id) const;
  Message vod_query(const Message& req, Message r, int channel);
  Message vod_play(const Message& req, Message r, uint32_t session);
  void end_session_streams(uint32_t session);
  void reap_children();

  Config cfg_;
  std::vector<uint8_t> output_on_;  // alarm output states, switched by 1004
  // Stream records (second format) a 707 wrote, by the channel's resource code.
  std::map<Bytes, std::vector<Bytes>> written_streams_;
  std::atomic<bool> stopping_{false};
  pelora::tools::SimServer server_;
  // Media senders are forked from this one long-lived thread: a child's
  // parent-death signal follows the thread that forked it.
  std::thread media_thread_;
  std::condition_variable media_cv_;
  std::deque<uint32_t> media_queue_;  // streams waiting for a sender (under mu_)

  std::mutex mu_;  // sessions, streams, modes, request log
  std::map<uint32_t, Session> sessions_;
  std::map<uint32_t, Stream> streams_;
  uint32_t next_session_ = 1;
  uint64_t request_count_ = 0;
  uint32_t next_stream_ = 1;
  uint32_t next_push_id_ = 1;
  Modes modes_;
  // Replies kept by the hold mode, with the connection each belongs to.
  std::vector<std::pair<std::weak_ptr<Conn>, Message>> held_;
  pelora::tools::RequestLog requests_;
};

}  // namespace pelora::vmpsim
