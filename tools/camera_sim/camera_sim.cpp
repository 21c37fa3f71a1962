#include "tools/camera_sim/camera_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/clock.h"
#include "tools/camera_sim/soap_text.h"
#include "tools/cli/sim_net.h"

namespace pelora::camsim {

namespace {

using pelora::tools::parse_uint;

// Largest request body that parse_http is asked to accept: 1 << 20 = 1,048,576 bytes.
constexpr size_t kMaxBody = 1 << 20;
// Control lines carry whole notifications; the device's own bound is the body's.
constexpr size_t kMaxControlLine = kMaxBody;

// Used by post_notify to write the whole Notify request before it reads the reply.
bool send_all(int fd, const char* p, size_t n) { return pelora::tools::write_all(fd, p, n); }

// The next search starts just past the inserted text, so a replacement that contains `from` is not
// expanded again. Example: "a{token}b{token}" with "{token}" replaced by "x" becomes "axbx".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

// Overwrites any existing list with three profiles, each marked fixed.
void default_profiles(Config& c) {
  c.profiles = {{"media_profile1", "token_main", true},
                {"media_profile2", "token_sub", true},
                {"media_profile3", "token_third", true}};
}

// Returned verbatim for --help, and by the control command "help" followed by "end".
std::string usage() {
  return R"(usage: pelora-camera-sim [options]
  --port N            SOAP/ONVIF port (0: pick one; default 0)
  --bind ADDR         address to listen on (default 127.0.0.1)
  --control-port N    control port on 127.0.0.1 (0: pick one; default 0)
  --user NAME         accepted user (default admin)
  --password TEXT     accepted password (default admin); logins carry it
                      scrambled with the settings of PELORA_SOAP_SCRAMBLE
  --reported-address A  address the login reply reports (default: --bind)
  --stream-uri URI    stream URI of every profile; {token} becomes the
                      profile token (default rtsp://127.0.0.1:554/{token})
  --profile NAME=TOKEN  a media profile (repeatable; default media_profile1..3)
  --max-sessions N    device-interface sessions held at once (default 16)
  --log FILE          append one line per request (passwords are never written)
  --discovery         answer WS-Discovery probes on UDP 3702 (private network
                      namespaces only: it joins 239.255.255.250 on --bind)
  --help              this text
control commands (one per line on the control port):
  fault OP|* TEXT...          answer OP (every operation: *) with a fault of TEXT
  fault11 OP|* TEXT... / fault12 ...   the same in a SOAP 1.1 / 1.2 envelope
  silence OP|*                read OP's requests and never answer
  split N [MS]                write replies N bytes at a time, MS ms apart
  profiles NAME=TOKEN ...     replace the media profiles
  stream-uri URI              replace the stream URI ({token} as above)
  notify ID [status] TOPIC SOURCE DATA [TOPIC SOURCE DATA]...
                              POST a Notify (one message per group; DATA "-"
                              for none) to subscription ID's consumer and
                              answer "status CODE"
  notify-envelope ID ...      the same envelope as one line, not sent
  subscriptions               live subscriptions "ID CONSUMER", then "end"
  clear                       end every fault, silence and split
  sessions                    number of device-interface sessions
  requests                    the request log, then "end"
)";
}

// Options shared with the other simulators are tried first by read_common_option; only options it
// does not take reach the chain below. --help returns at once with help set and skips the
// defaulting at the end. Any other unknown word fails with an error naming it.
bool parse_args(const std::vector<std::string>& args, Config& c, bool& help, std::string& error) {
  help = false;
  bool profiles_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto common = pelora::tools::read_common_option(args, i, c, 1u << 20, error);
    if (common == pelora::tools::OptionRead::kBad) return false;
    if (common == pelora::tools::OptionRead::kTaken) continue;
    // Reads the argument that follows the current option into `out`, advancing i; it fails with
    // `error` set when the argument is missing.
    const auto value = [&](std::string& out) { return pelora::tools::option_value(args, i, out, error); };
    std::string v;
    if (a == "--help" || a == "-h") {
      help = true;
      return true;
    } else if (a == "--reported-address") {
      if (!value(c.reported_address)) return false;
    } else if (a == "--stream-uri") {
      if (!value(c.stream_uri)) return false;
    } else if (a == "--discovery") {
      c.discovery = true;
    } else if (a == "--profile") {
      // Splits at the first '=', so "cam=tok=x" gives name "cam" and token "tok=x".
      if (!value(v) || v.find('=') == std::string::npos) return error = "bad --profile (want NAME=TOKEN)", false;
      // The first --profile discards any profiles already in c; later ones append, so the command
      // line replaces the list rather than extending it.
      if (!profiles_given) c.profiles.clear();
      profiles_given = true;
      c.profiles.push_back({v.substr(0, v.find('=')), v.substr(v.find('=') + 1), true});
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // Defaults apply only when no --profile was given and c arrived with no profiles.
  if (!profiles_given && c.profiles.empty()) default_profiles(c);
  // Without --reported-address, the login reply reports the listen address.
  if (c.reported_address.empty()) c.reported_address = c.bind;
  return true;
}

// The server calls serve() once per accepted SOAP connection and command() once per control line;
// every command produces an answer. The constructor repeats the defaulting of parse_args because a
// Config may be built without that function.
Simulator::Simulator(Config config)
    : cfg_(std::move(config)),
      server_({"camsim", 1024, kMaxControlLine}, [this](const auto& conn) { serve(conn); },
              [this](const std::string& line) { return std::optional<std::string>(command(line)); }) {
  if (cfg_.profiles.empty()) default_profiles(cfg_);
  if (cfg_.reported_address.empty()) cfg_.reported_address = cfg_.bind;
}

// stop() is idempotent, so an explicit stop() before destruction is harmless.
Simulator::~Simulator() { stop(); }

// The log is opened before the server so the first request can already be recorded. If a later
// step fails, whatever already started stays up until stop() runs. The discovery socket binds UDP
// 3702 on all addresses and joins the multicast group on the interface whose address is cfg_.bind,
// so bind must be an IPv4 literal.
bool Simulator::start(std::string& error) {
  if (!cfg_.log_path.empty() && !requests_.open(cfg_.log_path, error)) return false;
  if (!server_.start(cfg_.bind, cfg_.port, cfg_.control_port, error)) return false;
  if (cfg_.discovery) {
    discovery_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(discovery_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3702);
    ip_mreq m{};
    ::inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    ::inet_pton(AF_INET, cfg_.bind.c_str(), &m.imr_interface);
    if (::bind(discovery_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(discovery_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
      // errno here comes from whichever of bind or IP_ADD_MEMBERSHIP failed; the first failure
      // short-circuits the second.
      error = std::string("cannot answer discovery: ") + std::strerror(errno);
      return false;
    }
    // The thread starts only after the socket is fully set up, so discovery_loop never sees a
    // half-configured descriptor.
    discovery_thread_ = std::thread([this] { discovery_loop(); });
  }
  return true;
}

void Simulator::stop() {
  // The exchange lets only the first caller proceed, whether that is an explicit stop() or the
  // destructor.
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Bumping the epoch under mu_ changes the predicate that silenced connections in serve() wait
    // on. Without it, only stopping_ would release them.
    ++mode_epoch_;
  }
  // Releases the connections held silent.
  silence_cv_.notify_all();
  // Shutdown comes before join so the discovery thread's pending poll/recvfrom returns. The close
  // comes only after join, so the thread never touches a closed or reused descriptor.
  if (discovery_fd_ >= 0) ::shutdown(discovery_fd_, SHUT_RDWR);
  if (discovery_thread_.joinable()) discovery_thread_.join();
  if (discovery_fd_ >= 0) ::close(discovery_fd_);
  discovery_fd_ = -1;
  server_.stop();
  // The log is closed last, after the connection server has been stopped.
  requests_.close();
}

// Answers each datagram whose body operation is "Probe" with one ProbeMatches datagram, sent by
// unicast to the sender's address and port. Other datagrams are dropped silently.
void Simulator::discovery_loop() {
  char buf[65536];
  while (!stopping_) {
    pollfd p{discovery_fd_, POLLIN, 0};
    // The 100 ms poll timeout bounds how long the loop can take to notice stopping_ (plus one
    // reply).
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(discovery_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    const std::string probe(buf, static_cast<size_t>(n));
    if (body_operation(probe) != "Probe") continue;
    // The probe's MessageID is echoed, escaped, as RelatesTo so the prober can pair the match with
    // its probe.
    const std::string relates = text_of(probe, "MessageID");
    {
      // Recorded under mu_, as record() requires.
      std::lock_guard<std::mutex> lock(mu_);
      record("op=Probe");
    }
    // The reply's own MessageID ends in 100000000000 plus the SOAP port, e.g. port 8080 gives
    // 100000008080, so simulators on different ports send different ids. XAddrs names cfg_.bind
    // and the actual SOAP port, not the reported address.
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope"
        " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
        " xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
        " xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header>"
        "<wsa:MessageID>urn:uuid:5e1a0000-0000-4000-8000-" + std::to_string(100000000000ull + server_.port()) +
        "</wsa:MessageID><wsa:RelatesTo>" + xml_escape(relates) +
        "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
        "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></SOAP-ENV:Header>"
        "<SOAP-ENV:Body><wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>"
        "urn:uuid:5e1a0000-0000-4000-8000-000000000001</wsa:Address></wsa:EndpointReference>"
        "<wsdd:Types>tdn:NetworkVideoTransmitter</wsdd:Types><wsdd:Scopes>onvif://www.onvif.org/name/PeloraSim"
        " onvif://www.onvif.org/type/video_encoder</wsdd:Scopes><wsdd:XAddrs>http://" + cfg_.bind + ":" +
        std::to_string(server_.port()) +
        "/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:ProbeMatch>"
        "</wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    ::sendto(discovery_fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// Reads exactly one HTTP request, answers it or holds it silent, then returns so the server can
// drop the connection. A peer close or receive error before the request is complete ends the
// exchange with no reply.
void Simulator::serve(const std::shared_ptr<pelora::tools::SimConnection>& conn) {
  std::string buffered;
  char buf[16384];
  while (!stopping_) {
    // Parsing is retried on the whole buffer after every recv, so a request split across many
    // reads is handled once all its bytes have arrived.
    const HttpRequest req = parse_http(buffered, kMaxBody);
    if (req.bad) break;
    if (!req.complete) {
      const ssize_t n = ::recv(conn->fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      buffered.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Only the consumed bytes are dropped; anything after them stays buffered.
    buffered.erase(0, req.consumed);
    std::string path = "/";
    {
      // The path is the text between the first two spaces of the request line, e.g. "POST
      // /onvif/Subscription?Idx=3 HTTP/1.1" gives "/onvif/Subscription?Idx=3". With fewer than two
      // spaces it stays "/". Unsubscribe reads the subscription id from this path.
      const size_t sp = req.head.find(' ');
      const size_t sp2 = sp == std::string::npos ? sp : req.head.find(' ', sp + 1);
      if (sp2 != std::string::npos) path = req.head.substr(sp + 1, sp2 - sp - 1);
    }
    const Reply r = handle(req.body, path);
    // A silenced request holds its connection with no reply until "clear" or stop() changes the
    // epoch or sets stopping_. The connection then closes without ever being answered.
    if (r.silent) {
      std::unique_lock<std::mutex> lock(mu_);
      const uint64_t epoch = mode_epoch_;
      silence_cv_.wait(lock, [&] { return stopping_ || mode_epoch_ != epoch; });
      break;
    }
    send_reply(*conn, r);
    break;  // one exchange per connection, as the clients close anyway
  }
}

// Every status other than 200 is labelled "Internal Server Error", since this file only produces
// 200 and 500. The content type follows the SOAP version: 2 is the SOAP 1.2 type, anything else
// text/xml.
void Simulator::send_reply(pelora::tools::SimConnection& conn, const Reply& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Internal Server Error") +
                    "\r\nContent-Type: " +
                    (r.version == 2 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8") +
                    "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
  size_t split = 0;
  int pause = 0;
  {
    // The split settings are copied under mu_ and the lock is released before writing, so a slow
    // split write does not block other requests or control commands. A split of 0 means no
    // splitting, as "clear" restores.
    std::lock_guard<std::mutex> lock(mu_);
    split = split_;
    pause = split_pause_ms_;
  }
  conn.write(out.data(), out.size(), split, pause);
}

void Simulator::record(const std::string& line) {
  // Caller holds mu_, so the log's order is the order of the requests' effects.
  requests_.add(line);
}

// Caller must hold mu_; handle() holds it for the whole of sdk_operation.
bool Simulator::session_known(const std::string& id) { return sessions_.count(id) != 0; }

// Precedence: a silence on this op or "*" wins, then a fault for this exact op, then a fault for
// "*", then the SDK- handlers, then ONVIF. mu_ is held for the whole dispatch, so each request
// sees one consistent set of control settings.
Simulator::Reply Simulator::handle(const std::string& body, const std::string& path) {
  Reply r;
  r.version = soap_version(body);
  const std::string op = body_operation(body);
  std::lock_guard<std::mutex> lock(mu_);
  if (!silent_op_.empty() && (silent_op_ == "*" || silent_op_ == op)) {
    record("op=" + op + " silenced");
    r.silent = true;
    return r;
  }
  auto f = faults_.find(op);
  if (f == faults_.end()) f = faults_.find("*");
  if (f != faults_.end()) {
    record("op=" + op + " fault=" + f->second.text);
    // A fault set by plain "fault" (version 0) answers in the request's own SOAP version;
    // fault11/fault12 force 1.1/1.2.
    r.version = f->second.version != 0 ? f->second.version : r.version;
    r.status = 500;
    r.body = envelope(r.version, fault(r.version, false, f->second.text));
    return r;
  }
  // rfind with position 0 is a prefix test: only operations beginning "SDK-" go to the SDK
  // handlers.
  if (op.rfind("SDK-", 0) == 0) return sdk_operation(op, body, r.version);
  return onvif_operation(op, body, r.version, path);
}

// Handles the SDK- session operations. Login creates a session id; every other operation must name
// a live one in pcUserID.
Simulator::Reply Simulator::sdk_operation(const std::string& op, const std::string& xml, int version) {
  Reply r;
  r.version = version;
  // Both helpers fill the shared local r and return a copy, so each branch ends in a single
  // return.
  auto refuse = [&](const std::string& text) {
    r.status = 500;
    r.body = envelope(version, fault(version, false, text));
    return r;
  };
  auto ok = [&](const std::string& body) {
    r.body = envelope(version, body);
    return r;
  };
  if (op == "SDK-Login") {
    const std::string user = char_array(xml, "szUserName");
    const std::string scrambled = char_array(xml, "szPassword");
    const std::string port = text_of(xml, "usServerPort");
    // Logins carry the password scrambled. An unscramble failure is refused the same way as a
    // wrong password.
    const auto plain = unscramble(scrambled);
    // Only the length of the scrambled password reaches the log, never its text.
    record("op=SDK-Login user=" + user + " port=" + port + " password-chars=" + std::to_string(scrambled.size()));
    if (!plain || user != cfg_.user || *plain != cfg_.password) return refuse("SOAP-ENC:user password invalid");
    // A login is refused once max_sessions sessions are held; only SDK-Logout frees one.
    if (sessions_.size() >= cfg_.max_sessions) return refuse("SOAP-ENC:sdk user full");
    // Ids come from a counter that only grows, so no id is reused during one run, e.g.
    // "sim-session-0", then "sim-session-1".
    const std::string id = "sim-session-" + std::to_string(next_session_++);
    sessions_[id] = user;
    return ok("<MW-SDK-USER-LOGIN-INFO-S><szUserName SOAP-ENC:arrayType=\"CHAR[64]\">" + char_items(user, 64) +
              "</szUserName><szPassword SOAP-ENC:arrayType=\"CHAR[64]\">" + char_items("", 64) +
              "</szPassword><szUserID SOAP-ENC:arrayType=\"CHAR[48]\">" + char_items(id, 48) +
              "</szUserID><szServerIP SOAP-ENC:arrayType=\"CHAR[64]\">" + char_items(cfg_.reported_address, 64) +
              "</szServerIP><usServerPort>" + std::to_string(server_.port()) + "</usServerPort></MW-SDK-USER-LOGIN-INFO-S>");
  }
  // The request line is recorded before the session check, so calls with an unknown session still
  // appear in the request log.
  const std::string id = text_of(xml, "pcUserID");
  std::string line = "op=" + op + " session=" + id;
  if (op == "SDK-GetCapability")
    line += " type=" + text_of(xml, "ulCapType") + " len=" + text_of(xml, "ulLen");
  if (op == "SDK-PtzCommand")
    line += " channel=" + text_of(xml, "ulChannel") + " cmd=" + text_of(xml, "ulPTZCmdID") + " p1=" +
            text_of(xml, "lPTZCmdPara1") + " p2=" + text_of(xml, "lPTZCmdPara2") + " p3=" + text_of(xml, "lPTZCmdPara3");
  if (op == "SDK-StopMediaStream") line += " stream=" + text_of(xml, "pcDevStream");
  record(line);
  if (!session_known(id)) return refuse("SOAP-ENC:sdk user invalid");
  if (op == "SDK-UserKeepAlive") return ok("<SDK-UserKeepAliveResponse><plResult>0</plResult></SDK-UserKeepAliveResponse>");
  if (op == "SDK-Logout") {
    sessions_.erase(id);
    return ok("<SDK-LogoutResponse><plResult>0</plResult></SDK-LogoutResponse>");
  }
  if (op == "SDK-GetCapability")
    return ok("<MW-SDK-GET-DATA-S><ulDataLen>" + std::to_string(cfg_.capability.size()) + "</ulDataLen><pcData>" +
              xml_escape(cfg_.capability) + "</pcData></MW-SDK-GET-DATA-S>");
  if (op == "SDK-PtzCommand") return ok("<SDK-PtzCommandResponse><plResult>0</plResult></SDK-PtzCommandResponse>");
  if (op == "SDK-StopVoiceTalk")
    return ok("<SDK-StopVoiceTalkResponse><plResult>0</plResult></SDK-StopVoiceTalkResponse>");
  if (op == "SDK-StopMediaStream")
    return ok("<SDK-StopMediaStreamResponse><pulResult>0</pulResult></SDK-StopMediaStreamResponse>");
  // A known session with an operation not handled above gets this fault, not ActionNotSupported.
  return refuse("SOAP-ENC:InputParamInvalid");
}

// Accepts only a digested UsernameToken: the user must match, the Password Type must contain
// "#PasswordDigest", and the Nonce must base64-decode and Created must be non-empty. The digest
// password_digest computes from nonce, Created and the configured password must then equal the
// sent Password text. On failure `why` gets the reason that handle records.
bool Simulator::check_token(const std::string& xml, std::string& why) {
  const auto token = element(xml, "UsernameToken");
  if (!token) return why = "no UsernameToken", false;
  const std::string user = text_of(*token, "Username");
  const std::string password = text_of(*token, "Password");
  const auto type = attribute(*token, "Password", "Type");
  const auto nonce = base64_decode(text_of(*token, "Nonce"));
  const std::string created = text_of(*token, "Created");
  if (user != cfg_.user) return why = "unknown user " + user, false;
  if (!type || type->find("#PasswordDigest") == std::string::npos) return why = "password not digested", false;
  if (!nonce || created.empty()) return why = "no nonce or creation time", false;
  if (password_digest(*nonce, created, cfg_.password) != password) return why = "digest mismatch", false;
  return true;
}

Simulator::Reply Simulator::onvif_operation(const std::string& op, const std::string& xml, int version,
                                            const std::string& path) {
  Reply r;
  r.version = version;
  auto ok = [&](const std::string& body) {
    r.body = envelope(version, body);
    return r;
  };
  // ONVIF faults always travel in a SOAP 1.2 envelope with a subcode.
  auto refuse = [&](bool sender, const std::string& subcode) {
    r.version = 2;
    r.status = 500;
    r.body = envelope(2, fault(2, sender, subcode));
    return r;
  };
  std::string why;
  // Device facts a client reads before it logs in may come without a token;
  // a token that is present is always checked.
  const bool open_op = op == "GetSystemDateAndTime" || op == "GetHostname" || op == "GetDeviceInformation" ||
                       op == "GetCapabilities" || op == "GetServices";
  // A token is looked for anywhere in the request, not only in the Header.
  const bool has_token = element(xml, "UsernameToken").has_value();
  if ((!open_op || has_token) && !check_token(xml, why)) {
    record("op=" + op + " refused=" + why);
    return refuse(true, "ter:NotAuthorized");
  }
  // Service addresses use cfg_.bind and the actual SOAP port; only the SDK login reports
  // cfg_.reported_address.
  const std::string base = "http://" + cfg_.bind + ":" + std::to_string(server_.port()) + "/onvif/";
  if (op == "GetSystemDateAndTime") {
    record("op=" + op);
    // Current UTC from the program clock, in whole seconds; milliseconds are truncated.
    const time_t now = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
    tm t{};
    gmtime_r(&now, &t);
    char dt[512];
    std::snprintf(dt, sizeof dt,
                  "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
                  "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
                  "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
                  "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
                  "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
                  t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return ok(dt);
  }
  if (op == "GetHostname") {
    record("op=" + op);
    return ok("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
              "<tt:Name>pelora-camera-sim</tt:Name></tds:HostnameInformation></tds:GetHostnameResponse>");
  }
  if (op == "GetDeviceInformation") {
    record("op=" + op);
    return ok("<tds:GetDeviceInformationResponse><tds:Manufacturer>Pelora</tds:Manufacturer><tds:Model>CameraSim"
              "</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>SIM0001</tds:SerialNumber>"
              "<tds:HardwareId>sim</tds:HardwareId></tds:GetDeviceInformationResponse>");
  }
  if (op == "GetCapabilities") {
    record("op=" + op);
    return ok("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" + base +
              "device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>" + base +
              "media_service</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
              "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
              "</tt:Media><tt:PTZ><tt:XAddr>" + base + "ptz_service</tt:XAddr></tt:PTZ>"
              "</tds:Capabilities></tds:GetCapabilitiesResponse>");
  }
  if (op == "GetServices") {
    record("op=" + op);
    auto service = [&](const char* ns, const char* path) {
      return std::string("<tds:Service><tds:Namespace>") + ns + "</tds:Namespace><tds:XAddr>" + base + path +
             "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
    };
    return ok("<tds:GetServicesResponse>" + service("http://www.onvif.org/ver10/device/wsdl", "device_service") +
              service("http://www.onvif.org/ver10/media/wsdl", "media_service") +
              service("http://www.onvif.org/ver20/ptz/wsdl", "ptz_service") + "</tds:GetServicesResponse>");
  }
  // Every profile reports the same H264 640x360 encoder, whose token is "enc_" plus the profile
  // token. The element name is "Profiles" in the list reply and "Profile" in the single-profile
  // reply.
  auto profile_xml = [&](const char* element_name, const Profile& p) {
    return std::string("<trt:") + element_name + " token=\"" + xml_escape(p.token) + "\" fixed=\"" +
           (p.fixed ? "true" : "false") + "\"><tt:Name>" + xml_escape(p.name) +
           "</tt:Name><tt:VideoEncoderConfiguration token=\"enc_" + xml_escape(p.token) +
           "\"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
           "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
           "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>1024</tt:BitrateLimit></tt:RateControl>"
           "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration></trt:" +
           element_name + ">";
  };
  if (op == "GetProfiles") {
    record("op=GetProfiles");
    std::string body = "<trt:GetProfilesResponse>";
    for (const auto& p : cfg_.profiles) body += profile_xml("Profiles", p);
    return ok(body + "</trt:GetProfilesResponse>");
  }
  // An unknown token is a sender fault, InvalidArgVal, in a SOAP 1.2 envelope whatever the
  // request's version.
  if (op == "GetProfile") {
    const std::string token = text_of(xml, "ProfileToken");
    record("op=GetProfile token=" + token);
    for (const auto& p : cfg_.profiles)
      if (p.token == token) return ok("<trt:GetProfileResponse>" + profile_xml("Profile", p) + "</trt:GetProfileResponse>");
    return refuse(true, "ter:InvalidArgVal");
  }
  if (op == "GetStreamUri") {
    const std::string token = text_of(xml, "ProfileToken");
    const std::string protocol = text_of(xml, "Protocol");
    const std::string stream = text_of(xml, "Stream");
    record("op=GetStreamUri token=" + token + " protocol=" + protocol + " stream=" + stream);
    bool known = false;
    for (const auto& p : cfg_.profiles) known = known || p.token == token;
    if (!known) return refuse(true, "ter:InvalidArgVal");
    return ok("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" +
              xml_escape(replace_all(cfg_.stream_uri, "{token}", token)) +
              "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
              "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>");
  }
  // Presets are keyed by PresetToken alone, across all profiles. SetPreset stores or overwrites
  // the name under the token the request gives. RemovePreset and GotoPreset on an unknown token
  // fail with InvalidArgVal.
  if (op == "SetPreset" || op == "RemovePreset" || op == "GotoPreset") {
    const std::string profile = text_of(xml, "ProfileToken");
    const std::string token = text_of(xml, "PresetToken");
    record("op=" + op + " profile=" + profile + " token=" + token +
           (op == "SetPreset" ? " name=" + text_of(xml, "PresetName") : std::string()));
    if (op == "SetPreset") {
      presets_[token] = text_of(xml, "PresetName");
      return ok("<tptz:SetPresetResponse><tptz:PresetToken>" + xml_escape(token) +
                "</tptz:PresetToken></tptz:SetPresetResponse>");
    }
    if (presets_.count(token) == 0) return refuse(true, "ter:InvalidArgVal");
    if (op == "RemovePreset") {
      presets_.erase(token);
      return ok("<tptz:RemovePresetResponse/>");
    }
    return ok("<tptz:GotoPresetResponse/>");
  }
  // The consumer address is empty when ConsumerReference is missing; such a subscription is still
  // stored but cannot receive "notify". Dialect and termination time are only logged, and the
  // reply always reports the same fixed times.
  if (op == "Subscribe") {
    const std::string consumer = text_of(element(xml, "ConsumerReference").value_or(""), "Address");
    const std::string dialect = attribute(xml, "TopicExpression", "Dialect").value_or("");
    const std::string termination = text_of(xml, "InitialTerminationTime");
    // Ids come from a counter and are not reused after Unsubscribe. The reply's address carries
    // the id as "Subscription?Idx=N", which Unsubscribe reads back.
    const uint64_t id = next_subscription_++;
    subscriptions_[id] = consumer;
    record("op=Subscribe consumer=" + consumer + " dialect=" + dialect + " termination=" + termination +
           " id=" + std::to_string(id));
    return ok("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa5:Address>" + base +
              "Subscription?Idx=" + std::to_string(id) +
              "</wsa5:Address></wsnt:SubscriptionReference><wsnt:CurrentTime>2026-01-01T00:00:00Z</wsnt:CurrentTime>"
              "<wsnt:TerminationTime>2037-01-01T00:00:00Z</wsnt:TerminationTime></wsnt:SubscribeResponse>");
  }
  if (op == "Unsubscribe") {
    // The id is the digits after the last '=' of the path, e.g. "/onvif/Subscription?Idx=3" gives
    // 3. A missing '=', digits that fail parse_uint (limit UINT32_MAX) or an id not subscribed all
    // give ResourceUnknownFault.
    const size_t eq = path.rfind('=');
    uint64_t id = 0;
    const bool parsed = eq != std::string::npos && parse_uint(path.substr(eq + 1), UINT32_MAX, id);
    record("op=Unsubscribe path=" + path);
    if (!parsed || subscriptions_.erase(id) == 0) return refuse(true, "wsrf-r:ResourceUnknownFault");
    return ok("<wsnt:UnsubscribeResponse/>");
  }
  record("op=" + op + " unsupported");
  // Unhandled operations get a receiver-side fault (sender false), unlike the sender faults above.
  return refuse(false, "ter:ActionNotSupported");
}

// Runs one control line under mu_ and returns the answer text: "ok", "error ...", or a listing
// ending in "end". Changes take effect for the next request that handle() dispatches.
std::string Simulator::command(const std::string& line) {
  const auto w = pelora::tools::split_words(line);
  if (w.empty()) return "error empty\n";
  std::lock_guard<std::mutex> lock(mu_);
  const std::string& cmd = w[0];
  if (cmd == "fault" || cmd == "fault11" || cmd == "fault12") {
    if (w.size() < 3) return "error usage: fault OP|* TEXT...\n";
    // The fault text is taken from the raw line after OP, not from the split words, so inner
    // spacing survives. Example: "fault GetProfiles  ter:Busy  now" stores "ter:Busy  now"; only
    // leading spaces are trimmed.
    const size_t at = line.find(w[1], line.find(cmd) + cmd.size()) + w[1].size();
    std::string text = line.substr(at);
    text.erase(0, text.find_first_not_of(' '));
    faults_[w[1]] = FaultMode{cmd == "fault11" ? 1 : cmd == "fault12" ? 2 : 0, text};
    return "ok\n";
  }
  if (cmd == "silence") {
    if (w.size() != 2) return "error usage: silence OP|*\n";
    // Only one operation (or "*") can be silent at a time; a new silence replaces the old one.
    silent_op_ = w[1];
    return "ok\n";
  }
  if (cmd == "split") {
    uint64_t n = 0, ms = 20;
    // N may go up to 1,048,576 bytes and MS up to 10000, with MS defaulting to 20. For example,
    // "split 10" writes 10 bytes at a time, 20 ms apart.
    if (w.size() < 2 || !parse_uint(w[1], 1u << 20, n) || (w.size() > 2 && !parse_uint(w[2], 10000, ms)))
      return "error usage: split N [MS]\n";
    split_ = n;
    split_pause_ms_ = static_cast<int>(ms);
    return "ok\n";
  }
  // The new list is built in full before it is installed, so a malformed word leaves the profiles
  // unchanged. "profiles" with no arguments empties the list.
  if (cmd == "profiles") {
    std::vector<Profile> p;
    for (size_t i = 1; i < w.size(); ++i) {
      const size_t eq = w[i].find('=');
      if (eq == std::string::npos) return "error usage: profiles NAME=TOKEN ...\n";
      p.push_back({w[i].substr(0, eq), w[i].substr(eq + 1), true});
    }
    cfg_.profiles = p;
    return "ok\n";
  }
  if (cmd == "stream-uri") {
    if (w.size() != 2) return "error usage: stream-uri URI\n";
    cfg_.stream_uri = w[1];
    return "ok\n";
  }
  // Ends faults, silence and splitting, and bumps the epoch so every connection held silent is
  // released, closing without a reply. Sessions, subscriptions and presets are kept.
  if (cmd == "clear") {
    faults_.clear();
    silent_op_.clear();
    split_ = 0;
    ++mode_epoch_;
    silence_cv_.notify_all();
    return "ok\n";
  }
  if (cmd == "notify" || cmd == "notify-envelope") {
    std::string consumer, error;
    const std::string body = notify_command(w, consumer, error);
    if (!error.empty()) return "error " + error + "\n";
    if (cmd == "notify-envelope") return body + "\n";
    // Sent without the lock: the consumer may take its time.
    mu_.unlock();
    const int status = post_notify(consumer, body);
    mu_.lock();
    // The result is recorded after the post, so it may follow requests that arrived during the
    // send.
    record("notify-sent status=" + std::to_string(status));
    return "status " + std::to_string(status) + "\n";
  }
  if (cmd == "subscriptions") {
    std::string out;
    for (const auto& [id, consumer] : subscriptions_) out += std::to_string(id) + " " + consumer + "\n";
    return out + "end\n";
  }
  if (cmd == "sessions") return std::to_string(sessions_.size()) + "\n";
  if (cmd == "requests") return requests_.text() + "end\n";
  if (cmd == "help") return usage() + "end\n";
  return "error unknown command " + cmd + "\n";
}

// Parses "ID [status] TOPIC SOURCE DATA ..." and builds the Notify envelope. "status" selects the
// status dialect, otherwise the alarm dialect. At least one group of three words must follow.
// Example: "notify 1 status tns1:X src v" has six words; after "status" at is 3, three words
// remain, so one message.
std::string Simulator::notify_command(const std::vector<std::string>& w, std::string& consumer, std::string& error) {
  uint64_t id = 0;
  if (w.size() < 2 || !parse_uint(w[1], UINT32_MAX, id)) {
    error = "usage: " + w[0] + " ID [status] TOPIC SOURCE DATA ...";
    return "";
  }
  size_t at = 2;
  std::string dialect = kAlarmDialect;
  if (at < w.size() && w[at] == "status") {
    dialect = kStatusDialect;
    ++at;
  }
  if (at >= w.size() || (w.size() - at) % 3 != 0) {
    error = "usage: " + w[0] + " ID [status] TOPIC SOURCE DATA ...";
    return "";
  }
  const auto sub = subscriptions_.find(id);
  // An unknown id still builds an envelope (for senders that test refusals),
  // but "notify" needs a consumer to send to.
  consumer = sub != subscriptions_.end() ? sub->second : "";
  // notify-envelope still builds an envelope for an unknown id, with an empty consumer.
  if (w[0] == "notify" && consumer.empty()) {
    error = "no subscription " + w[1];
    return "";
  }
  std::vector<NotifyMessage> messages;
  // Each pass takes three words; the bound at + 3 <= w.size() alone decides when the loop ends. A
  // DATA word of "-" becomes an empty value with its has-data flag false.
  for (; at + 2 < w.size() + 0 && at + 3 <= w.size(); at += 3)
    messages.push_back({w[at], w[at + 1], w[at + 2] == "-" ? "" : w[at + 2], w[at + 2] != "-"});
  // The subscription reference has the same form as the address Subscribe returned.
  const std::string reference =
      "http://" + cfg_.bind + ":" + std::to_string(server_.port()) + "/onvif/Subscription?Idx=" + std::to_string(id);
  const time_t now = static_cast<time_t>(pelora::clock().wall_ms() / 1000);
  tm t{};
  gmtime_r(&now, &t);
  char utc[32];
  std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &t);
  return notify_envelope(consumer, reference, dialect, messages, utc);
}

// POSTs one Notify to "http://HOST:PORT..." and returns the HTTP status
// (0 when nothing came back within 10 s).
int Simulator::post_notify(const std::string& consumer, const std::string& body) {
  std::string hostport = consumer.rfind("http://", 0) == 0 ? consumer.substr(7) : consumer;
  hostport = hostport.substr(0, hostport.find('/'));
  const size_t colon = hostport.rfind(':');
  uint64_t port = 0;
  if (colon == std::string::npos || !parse_uint(hostport.substr(colon + 1), 65535, port)) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &a.sin_addr) != 1) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The connect is blocking with no timeout of its own; the 10 s limit applies only to waiting for
  // the reply.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  const std::string request = "POST / HTTP/1.1\r\nHost: " + hostport +
                              "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::string reply;
  if (send_all(fd, request.data(), request.size())) {
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reading stops at the first CRLF, since only the status line is needed, or at peer close,
    // error or the deadline.
    while (reply.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  int status = 0;
  // The status is the three characters after "HTTP/1.x ", e.g. "HTTP/1.1 204 No Content" gives
  // 204. A shorter or non-HTTP reply gives 0.
  if (reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12) status = std::atoi(reply.substr(9, 3).c_str());
  return status;
}

}  // namespace pelora::camsim
