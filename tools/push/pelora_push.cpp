// pelora-push: hands a remote-notification payload (JSON) to the running app
// through its local push socket, as the remote service would.
//
//   pelora-push [--socket PATH] '{"aps":{"alert":"Motion","badge":1},"sn":"ABC"}'
//   echo '{...}' | pelora-push [--socket PATH]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// A per-user socket under XDG_RUNTIME_DIR, or /tmp when that is unset or empty: uid 1000 without
// it gives /tmp/pelora-push-1000.sock.
std::string default_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime && *runtime ? runtime : "/tmp";
  return dir + "/pelora-push-" + std::to_string(::getuid()) + ".sock";
}

// 2 marks a usage error, apart from 1 for an unreachable app or a refused payload.
int usage() {
  std::fprintf(stderr, "usage: pelora-push [--socket PATH] [JSON]   (JSON from stdin when not given)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = default_path();
  std::string payload;
  bool have_payload = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--socket" && i + 1 < argc) {
      path = argv[++i];
    } else if (a == "--help" || a == "-h") {
      return usage();
    } else if (!have_payload) {
      payload = a;
      have_payload = true;
    } else {
      return usage();
    }
  }
  if (!have_payload) payload.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.pop_back();
  if (payload.empty() || payload.find('\n') != std::string::npos) {
    std::fprintf(stderr, "pelora-push: the payload is one JSON object on one line\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit in sun_path.
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "pelora-push: socket path too long\n");
    return 2;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "pelora-push: cannot reach the app at %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  payload.push_back('\n');
  for (size_t off = 0; off < payload.size();) {
    const ssize_t n = ::send(fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the app answered early (a refusal): read it below
    off += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[256];
  // Reads until the app closes its end; the reply is printed as it came.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::fputs(reply.c_str(), stdout);
  // Success only when the reply begins with "ok"; an empty reply exits 1.
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}
