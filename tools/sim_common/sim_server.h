// The sockets and threads of a simulated device: a device port whose
// connections each get a thread, and a control port on 127.0.0.1 that takes
// one command a line from several clients at once. The device's protocol
// stays with the simulator: it serves each connection and answers each line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelora::tools {

// One accepted device connection.
class SimConnection {
 public:
  // Writes of whole messages hold this, so messages from several threads
  // (replies, pushes) never interleave; fd() is valid while it is held.
  std::mutex write_mu;
  int fd() const { return fd_; }

  // Writes `n` bytes under write_mu, `step` bytes at a time with `pause_ms`
  // between the pieces (step 0: at once; SIZE_MAX: two halves); false once
  // the connection is closed or the write fails.
  bool write(const void* data, size_t n, size_t step = 0, int pause_ms = 0);
  // Closes the socket (once): later writes fail.
  void close();
  // Ends the connection's reads and writes, blocked ones too, without
  // closing it (the number stays ours until close()).
  void shutdown();

 private:
  friend class SimServer;
  explicit SimConnection(int fd) : fd_(fd) {}

  int fd_ = -1;
  std::mutex fd_mu_;  // the number's life; taken after write_mu by close()
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct SimServerOptions {
  std::string name;  // thread names NAME-accept, NAME-conn, NAME-control
  size_t max_connections = 1024;
  // A control client whose line grows past this without a newline is dropped.
  size_t max_control_line = 4096;
};

class SimServer {
 public:
  // Runs on the connection's own thread until the peer or the server ends
  // it; the connection is closed when it returns.
  using Serve = std::function<void(const std::shared_ptr<SimConnection>&)>;
  // The answer to one control line (without its newline); none closes that
  // control connection.
  using Control = std::function<std::optional<std::string>(const std::string&)>;

  SimServer(SimServerOptions options, Serve serve, Control control);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds bind:port and 127.0.0.1:control_port (0: any) and starts the threads.
  bool start(const std::string& bind, uint16_t port, uint16_t control_port, std::string& error);
  // Ends the threads: the accept and control loops, then every connection
  // (its socket shut down, its thread joined).
  void stop();

  uint16_t port() const { return port_; }
  uint16_t control_port() const { return control_port_; }
  bool stopping() const { return stopping_; }
  // Readable once stop() begins: a connection's loop polls it beside its socket.
  int wake_fd() const { return wake_fd_; }

 private:
  void accept_loop();
  void control_loop();
  void reap();

  SimServerOptions options_;
  Serve serve_;
  Control control_;
  int listen_fd_ = -1;
  int control_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  uint16_t control_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::thread control_thread_;
  std::mutex conns_mu_;
  std::vector<std::shared_ptr<SimConnection>> conns_;  // ended ones are joined at the next accept
};

}  // namespace pelora::tools
