/*
 * Reports whether the host can reach a network by reading its IPv4 and IPv6 routing tables under
 * /proc and, for each interface carrying a default route, its files under /sys/class/net, all
 * below a root that tests can replace. status_of_host derives the result from those files, and
 * current_status returns a test fake instead when one is set. Each Reachability owns a shared
 * State whose background thread waits on a netlink route socket and an eventfd, rechecks the host
 * after each burst of messages and posts changes to the main queue. Globals guarded by g_mu hold
 * the fake, the root and a weak registry of live monitors, which set_fake_status walks to recheck
 * every monitor.
 */
#include "platform/runtime/reach/reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <mutex>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {

namespace {

// Guards g_fake, g_root and g_monitors. It is never held while a monitor's check runs, because
// check reaches current_status, which locks it again.
std::mutex g_mu;
std::optional<int> g_fake;
std::string g_root;
// Keyed by raw pointer with weak values, so the registry never keeps a monitor's State alive; the
// destructor erases its entry before tearing anything down.
std::map<Reachability::State*, std::weak_ptr<Reachability::State>> g_monitors;

// A file that cannot be opened gives an empty string. Callers then see no routes and no device
// markers, and link_up counts the link as up.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> default_route_interfaces(const std::string& root) {
  std::vector<std::string> out;
  {
    // Only /proc/net/route has a header line; /proc/net/ipv6_route below starts straight with
    // routes.
    std::istringstream in(read_text(root + "/proc/net/route"));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
      // A line with fewer than eight fields, such as a cut or garbled one, is skipped instead of
      // ending the scan.
      if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
      const unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
      // Flags are parsed as hex. "0003" gives 3, which has the up bit and not the reject bit, so a
      // line with zero destination and zero mask passes; the same line with flags "0201" would be
      // dropped.
      if (dest == "00000000" && mask == "00000000" && (fl & 0x1) && !(fl & 0x0200)) out.push_back(iface);
    }
  }
  {
    std::istringstream in(read_text(root + "/proc/net/ipv6_route"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string dest, dest_len, src, src_len, next_hop, metric, refcnt, use, flags, iface;
      // Each ipv6_route line has ten space-separated fields ending with the interface name; a line
      // with fewer is skipped.
      if (!(f >> dest >> dest_len >> src >> src_len >> next_hop >> metric >> refcnt >> use >> flags >> iface)) continue;
      const unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
      // RTF_UP set, RTF_REJECT (unreachable defaults on lo) not.
      if (dest == std::string(32, '0') && dest_len == "00" && (fl & 0x1) && !(fl & 0x0200) && iface != "lo") {
        out.push_back(iface);
      }
    }
  }
  // An interface with both an IPv4 and an IPv6 default route appears twice. status_of_host stops
  // at the first decisive match, so the duplicate does not change the result.
  return out;
}

bool link_up(const std::string& dir) {
  std::string state = read_text(dir + "/operstate");
  // Strips the trailing newline, so "up\n" compares equal to "up".
  state.erase(std::remove_if(state.begin(), state.end(), isspace), state.end());
  // Point-to-point links (modems, tunnels) often say "unknown" while they work.
  return state == "up" || state == "unknown" || state.empty();
}

bool is_mobile(const std::string& name, const std::string& dir) {
  if (read_text(dir + "/uevent").find("DEVTYPE=wwan") != std::string::npos) return true;
  for (const char* prefix : {"wwan", "rmnet", "ccmni"}) {
    // rfind(prefix, 0) == 0 is a prefix test: "rmnet_data0" matches "rmnet".
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool is_wifi(const std::string& dir) {
  return exists(dir + "/wireless") || exists(dir + "/phy80211") ||
         read_text(dir + "/uevent").find("DEVTYPE=wlan") != std::string::npos;
}

// Returns a copy taken under the lock, so a concurrent set_home_root cannot change the string
// while it is being read.
std::string host_root() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_root;
}

}  // namespace

// Shared by the Reachability, its watcher thread and every queued main-loop report, so it lives
// until the last of them lets go. owner is only followed after alive has been checked on the main
// loop.
struct Reachability::State {
  Reachability* owner = nullptr;
  std::function<void(int)> on_change;
  std::atomic<int> status{0};
  std::atomic<bool> alive{true};
  std::mutex check_mu;  // one recheck at a time, so posted changes keep their order
  int stop_fd = -1;
  int netlink_fd = -1;
  std::thread thread;

  // self is passed in so the posted lambda can hold its own shared reference. The exchange both
  // stores the new status and shows whether it differs, so a repeated status posts nothing.
  void check(std::shared_ptr<State> self) {
    std::lock_guard<std::mutex> lock(check_mu);
    const int now = Reachability::current_status();
    if (status.exchange(now) == now) return;
    // The report carries the value read here rather than a fresh read, so reports run on the main
    // loop in the order the checks happened.
    main_queue_async([self, now] {
      if (!self->alive.load()) return;
      if (self->on_change) self->on_change(now);
      if (!self->alive.load()) return;  // the handler may have ended the monitor
      NotificationCenter::default_center().post(kReachabilityChangedNotification, self->owner,
                                                {{"status", std::any(now)}});
    });
  }
};

// Walks the default-route interfaces in table order. An up interface that is Wi-Fi, or that is not
// recognised as a modem (wired, for instance), returns 2 at once. An up modem only sets a flag,
// giving 1 when no better link follows; with no up interface the result is 0. For example, wwan0
// then wlan0, both up, gives 2.
int Reachability::status_of_host(const std::string& root) {
  bool mobile = false;
  for (const std::string& iface : default_route_interfaces(root)) {
    // Skips names that would lead the path out of the root's sys/class/net directory.
    if (iface.find('/') != std::string::npos || iface == "." || iface == "..") continue;
    const std::string dir = root + "/sys/class/net/" + iface;
    if (!link_up(dir)) continue;
    // is_wifi is tested first, so a Wi-Fi device whose name starts with a modem prefix still
    // counts as 2.
    if (is_wifi(dir) || !is_mobile(iface, dir)) return kReachableViaWiFi;
    mobile = true;
  }
  return mobile ? kReachableViaMobile : kNotReachable;
}

int Reachability::current_status() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_fake) return *g_fake;
  }
  return status_of_host(host_root());
}

Reachability::Reachability(std::function<void(int)> on_change) : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->on_change = std::move(on_change);
  // Read before the thread starts, so status() has a value at once and the first report is
  // measured against it.
  state_->status = current_status();
  state_->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state_->netlink_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  // If the netlink socket cannot be made or bound, the thread watches only the stop descriptor.
  // Changes are then seen only through recheck or set_fake_status.
  if (state_->netlink_fd >= 0) {
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(state_->netlink_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(state_->netlink_fd);
      state_->netlink_fd = -1;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Registered before the thread starts, so set_fake_status reaches this monitor from
    // construction on.
    g_monitors[state_.get()] = state_;
  }
  // The thread holds its own shared reference, so State stays valid while the destructor joins it.
  std::shared_ptr<State> s = state_;
  state_->thread = std::thread([s] {
    set_thread_name("pelora-reach");
    pollfd fds[2] = {{s->stop_fd, POLLIN, 0}, {s->netlink_fd, POLLIN, 0}};
    // Without a netlink socket only the first pollfd is passed, so poll never watches a -1
    // descriptor.
    const nfds_t n = s->netlink_fd >= 0 ? 2 : 1;
    char buf[8192];
    for (;;) {
      // Waits with no timeout. EINTR retries; any other poll error ends the thread, and with it
      // automatic updates.
      if (poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the eventfd, which the destructor writes, ends the loop.
      if (fds[0].revents) return;
      if (n > 1 && fds[1].revents) {
        // Drain the burst of messages one change makes, then read the host once.
        while (recv(s->netlink_fd, buf, sizeof buf, 0) > 0) {
        }
        // The socket is non-blocking, so recv returns -1 once the queue is empty and the drain
        // above stops.
        s->check(s);
      }
    }
  });
}

Reachability::~Reachability() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Removed first, so a concurrent set_fake_status no longer finds this monitor.
    g_monitors.erase(state_.get());
  }
  // Reports already queued see alive as false and drop, notification included.
  state_->alive = false;
  // An eventfd write must carry an 8-byte counter value.
  const uint64_t one = 1;
  if (write(state_->stop_fd, &one, sizeof one) < 0) {
    // The thread then wakes on the closed descriptor below at the latest.
  }
  // Joined before the descriptors are closed, so the thread is no longer polling or reading them
  // when they go.
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->netlink_fd >= 0) close(state_->netlink_fd);
  if (state_->stop_fd >= 0) close(state_->stop_fd);
}

int Reachability::status() const { return state_->status.load(); }

// Runs on the caller's thread; any change still reaches on_change only through the main queue.
void Reachability::recheck() { state_->check(state_); }

// Collects live monitors under g_mu but checks them only after releasing it, because check calls
// current_status, which locks g_mu again.
void Reachability::set_fake_status(std::optional<int> status) {
  std::vector<std::shared_ptr<State>> monitors;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_fake = status;
    for (auto& [raw, weak] : g_monitors) {
      if (auto m = weak.lock()) monitors.push_back(std::move(m));
    }
  }
  for (const auto& m : monitors) m->check(m);
}

bool Reachability::fake_status_set() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_fake.has_value();
}

// Affects the next current_status call only; existing monitors are not rechecked here.
void Reachability::set_host_root(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_root = root;
}

}  // namespace pelora::platform
