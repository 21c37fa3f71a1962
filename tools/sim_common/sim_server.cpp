#include "tools/sim_common/sim_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/thread_name.h"
#include "tools/cli/sim_net.h"

namespace pelora::tools {

namespace {

// Further control clients are accepted and closed at once.
constexpr size_t kMaxControlClients = 32;

void name_thread(const std::string& name, const char* role) {
  if (!name.empty()) set_thread_name((name + "-" + role).c_str());
}

}  // namespace

bool SimConnection::write(const void* data, size_t n, size_t step, int pause_ms) {
  std::lock_guard<std::mutex> lock(write_mu);
  if (fd_ < 0) return false;
  if (step == 0) return write_all(fd_, data, n);
  // SIZE_MAX sends halves: n=7 gives step 4, pieces of 4 and 3 bytes with one pause between them.
  if (step == SIZE_MAX) step = (n + 1) / 2;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t off = 0; off < n; off += step) {
    if (off > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    if (!write_all(fd_, p + off, std::min(step, n - off))) return false;
  }
  return true;
}

void SimConnection::close() {
  // write_mu is taken first, as the header states, so a close waits for a write in progress and
  // never pulls the number from under it.
  std::lock_guard<std::mutex> write_lock(write_mu);
  std::lock_guard<std::mutex> lock(fd_mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SimConnection::shutdown() {
  // Not under write_mu: a writer blocked on a peer that stopped reading
  // holds it, and this is what ends its write.
  std::lock_guard<std::mutex> lock(fd_mu_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

SimServer::SimServer(SimServerOptions options, Serve serve, Control control)
    : options_(std::move(options)), serve_(std::move(serve)), control_(std::move(control)) {}

SimServer::~SimServer() { stop(); }

bool SimServer::start(const std::string& bind, uint16_t port, uint16_t control_port, std::string& error) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    error = "eventfd failed";
    return false;
  }
  listen_fd_ = listen_on(bind, port, port_, error);
  if (listen_fd_ < 0) return false;
  control_fd_ = listen_on("127.0.0.1", control_port, control_port_, error);
  if (control_fd_ < 0) return false;
  accept_thread_ = std::thread([this] { accept_loop(); });
  control_thread_ = std::thread([this] { control_loop(); });
  return true;
}

void SimServer::stop() {
  // exchange makes a second call, such as the destructor's after an explicit stop, return at once.
  if (stopping_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  // The loops are joined first, so no new connection can enter conns_ after the swap below.
  if (accept_thread_.joinable()) accept_thread_.join();
  if (control_thread_.joinable()) control_thread_.join();
  std::vector<std::shared_ptr<SimConnection>> conns;
  {
    std::lock_guard<std::mutex> lock(conns_mu_);
    conns.swap(conns_);
  }
  // Every socket is shut down before any join, so the connection threads end together rather than
  // one after another.
  for (auto& c : conns) c->shutdown();
  for (auto& c : conns) {
    if (c->thread_.joinable()) c->thread_.join();
  }
  for (int* fd : {&listen_fd_, &control_fd_, &wake_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Joins the threads of connections that ended. Caller holds conns_mu_.
void SimServer::reap() {
  // A connection leaves the list only after its thread is joined; one whose serve_ is still
  // running stays.
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((*it)->done_) {
      if ((*it)->thread_.joinable()) (*it)->thread_.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void SimServer::accept_loop() {
  name_thread(options_.name, "accept");
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // The timeout lets the loop recheck stopping_ and reap ended connections even when no client
    // arrives.
    const int r = ::poll(p, 2, 500);
    std::lock_guard<std::mutex> lock(conns_mu_);
    reap();
    if (r <= 0 || stopping_ || !(p[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Past max_connections the peer is accepted and closed at once.
    if (conns_.size() >= options_.max_connections) {
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading must not hold a writer forever.
    const timeval send_limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // Held both by conns_ and by its thread's lambda; done_ is set only after serve_ returns and
    // the socket is closed, so reap joins only finished threads.
    std::shared_ptr<SimConnection> conn(new SimConnection(fd));
    conn->thread_ = std::thread([this, conn] {
      name_thread(options_.name, "conn");
      serve_(conn);
      conn->close();
      conn->done_ = true;
    });
    conns_.push_back(std::move(conn));
  }
}

void SimServer::control_loop() {
  name_thread(options_.name, "control");
  struct Client {
    int fd;
    std::string in;
  };
  std::vector<Client> clients;
  while (!stopping_) {
    std::vector<pollfd> p = {{control_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (auto& c : clients) p.push_back({c.fd, POLLIN, 0});
    if (::poll(p.data(), p.size(), 500) <= 0 || stopping_) continue;
    if (p[0].revents & POLLIN) {
      const int fd = ::accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && clients.size() < kMaxControlClients) {
        clients.push_back({fd, ""});
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    // Entries from index 2 on match clients[i - 2]; a client added above this pass is not in p
    // yet, so the mapping stays aligned.
    for (size_t i = 2; i < p.size(); ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Client& c = clients[i - 2];
      char buf[4096];
      // A return of 0 (peer closed) or an error drops the client; POLLHUP and POLLERR are watched
      // so a closed peer is noticed.
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      bool keep = n > 0;
      if (keep) c.in.append(buf, static_cast<size_t>(n));
      size_t nl;
      // Several lines from one read are answered in order; a partial line waits in c.in for the
      // next read.
      while (keep && (nl = c.in.find('\n')) != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::optional<std::string> answer = control_(line);
        keep = answer && write_all(c.fd, answer->data(), answer->size());
      }
      // With the default 4096, a client that sends 5000 bytes without a newline is dropped.
      if (c.in.size() > options_.max_control_line) keep = false;
      if (!keep) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    // Closed clients are removed only after the pass, so indices into clients stay valid during
    // it.
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());
  }
  for (auto& c : clients) ::close(c.fd);
}

}  // namespace pelora::tools
