// Public entry points: contexts, options, rules, counters.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_log.h"
#include "tunnel/t2u/t2u_wire.h"

namespace pelora::t2u {
namespace {

// Guards the creation and deletion of the shared runner.
std::mutex g_tunnel_mutex;
// Shared by every context. The first create_forward makes it, and free_forward frees it once its
// last context is gone; g_tunnel_mutex guards both.
Runner* g_runner = nullptr;

struct Range {
  uint64_t lo, hi;
};
// Indexed by option number, so entry 0 is unused. For example, a window of 100 is stored as 64,
// and a time-out of 0 as 10.
const Range kRanges[5] = {{0, 0}, {10, 30000}, {1, 20}, {1, 64}, {10, 86400}};

}  // namespace
}  // namespace pelora::t2u

using namespace pelora::t2u;

extern "C" T2uContext* create_forward(int sock) {
  // Creating the runner and attaching the context both happen under the mutex, so a concurrent
  // free_forward cannot free the runner in between.
  if (sock < 0) return nullptr;
  try {
    std::lock_guard<std::mutex> g(g_tunnel_mutex);
    if (!g_runner) g_runner = runner_new();
    if (!g_runner) return nullptr;
    auto* ctx = new T2uContext;
    ctx->sock = sock;
    ctx->runner = g_runner;
    T2U_LOG(0, "create new context %p with sock %d", static_cast<void*>(ctx), sock);
    bool ok = false;
    Runner* r = g_runner;
    // `ok` is read once runner_run returns, after context_attach ran through the runner.
    runner_run(r, [&] { ok = context_attach(r, ctx); });
    if (!ok) {
      T2U_LOG(3, "add context %p to runner failed", static_cast<void*>(ctx));
      delete ctx;
      return nullptr;
    }
    return ctx;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void set_context_option(T2uContext* ctx, int option, uint64_t value) {
  if (!ctx || option < 1 || option > 4) return;
  const Range& r = kRanges[option];
  if (value < r.lo) value = r.lo;
  if (value > r.hi) value = r.hi;
  // Stored atomically, so options may be set from any thread.
  ctx->options[option].store(value, std::memory_order_relaxed);
}

extern "C" int64_t get_context_stat(T2uContext* ctx, int kind) {
  if (!ctx || (kind != T2U_STAT_SENT_BYTES && kind != T2U_STAT_RECEIVED_BYTES)) return -1;
  // Kinds 1 and 2 index the counters directly.
  return ctx->stats[kind].load(std::memory_order_relaxed);
}

extern "C" T2uRule* add_forward_rule(T2uContext* ctx, uint32_t mode, const char* service, const char* addr,
                                     uint16_t port) {
  if (!ctx || !service) return nullptr;
  // The connect request carries the name and its NUL in one datagram.
  const size_t name_len = strnlen(service, kMaxBody);
  // The name must be non-empty and shorter than kMaxBody, so the name and its NUL fit in one
  // datagram body.
  if (name_len == 0 || name_len >= kMaxBody) return nullptr;
  // Listening rules stay on the loopback address unless told otherwise, so
  // other hosts cannot reach the peer's services through this host.
  const char* where = addr && *addr ? addr : "127.0.0.1";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // Only dotted IPv4 text is accepted; host names fail here.
  if (inet_pton(AF_INET, where, &sa.sin_addr) != 1) {
    T2U_LOG(3, "bad address for rule: %s", where);
    return nullptr;
  }
  try {
    // Held in a unique_ptr so that each early return frees the rule.
    auto rule = std::make_unique<T2uRule>();
    rule->mode = mode;
    rule->name.assign(service, name_len);
    rule->ctx = ctx;
    if (mode == 0) {
      // Non-blocking so the event loop can accept without stalling. SO_REUSEADDR lets the port be
      // bound again soon after an earlier listener closed.
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (s < 0) {
        T2U_LOG(3, "create socket failed");
        return nullptr;
      }
      const int one = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        T2U_LOG(3, "bind socket failed");
        ::close(s);
        return nullptr;
      }
      if (::listen(s, 256) != 0) {
        T2U_LOG(3, "listen socket failed");
        ::close(s);
        return nullptr;
      }
      rule->listen_sock = s;
    } else {
      rule->target = sa;
    }
    // Taken before rule_attach, which receives the unique_ptr itself and may take ownership of it.
    T2uRule* raw = rule.get();
    T2U_LOG(1, "create new rule %p, name: %s, addr: %s, port: %u", static_cast<void*>(raw), raw->name.c_str(),
            where, static_cast<unsigned>(port));
    bool ok = false;
    runner_run(ctx->runner, [&] { ok = rule_attach(ctx, rule); });
    if (!ok) {
      // `rule` may be empty after the attach, so it is checked before its listening socket is
      // closed.
      if (rule && rule->listen_sock >= 0) ::close(rule->listen_sock);
      return nullptr;
    }
    return raw;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void free_forward(T2uContext* ctx) {
  if (!ctx) return;
  Runner* r = ctx->runner;
  // The loop thread cannot wait on runner_run for itself, so the context is deleted directly.
  if (on_loop_thread(r)) {
    // From inside a tunnel callback: the runner cannot join itself, so it
    // stays until a later free_forward from another thread.
    context_delete(r, ctx);
    return;
  }
  std::lock_guard<std::mutex> g(g_tunnel_mutex);
  bool empty = false;
  runner_run(r, [&] {
    context_delete(r, ctx);
    // Read on the loop thread in the same call, so no other context change can come between the
    // delete and the check.
    empty = r->contexts.empty();
  });
  // The runner is freed only if it is still the shared one and has no contexts left.
  if (empty && r == g_runner) {
    runner_free(r);
    g_runner = nullptr;
  }
}
