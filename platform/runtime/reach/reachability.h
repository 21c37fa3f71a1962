// Network reachability of the host: 0 none, 1 mobile network, 2 Wi-Fi, read
// from the host's routes and interfaces. Wired networks count as 2. An
// interface is mobile when the kernel calls it a WWAN device (DEVTYPE=wwan in
// its uevent, as the modem drivers set it) or its name is one modem drivers
// give ("wwan*", "rmnet*", "ccmni*"); it is Wi-Fi when it has wireless
// extensions or a phy80211 link. A network is reachable when an interface
// that is up carries an IPv4 or IPv6 default route; with several, 2 wins.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelora::platform {

enum ReachabilityStatus : int { kNotReachable = 0, kReachableViaMobile = 1, kReachableViaWiFi = 2 };

// Posted on the default notification centre, on the main loop, after each
// change a monitor sees: object the monitor (Reachability*), user info
// "status" (int).
inline constexpr const char* kReachabilityChangedNotification = "ReachabilityChanged";

class Reachability {
 public:
  // The status now (the fake's when one is set). Safe on any thread.
  static int current_status();

  // Watches the host's routes and links (netlink); on the main loop, calls
  // `on_change` (when given) with each new status and then posts
  // kReachabilityChangedNotification. The first status is taken at once and
  // is available from status() without a report. Made and destroyed on the
  // main thread.
  explicit Reachability(std::function<void(int)> on_change = {});
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  int status() const;
  // Reads the host again now, posting a change if there is one.
  void recheck();

  // Tests: a status that replaces the host's for every reader and monitor
  // (changes are posted to monitors as the host's are); nullopt removes it.
  static void set_fake_status(std::optional<int> status);
  static bool fake_status_set();
  // Tests: a folder holding proc/net/route, proc/net/ipv6_route and
  // sys/class/net/<if>/... read in place of the host's ("" is the host).
  static void set_host_root(const std::string& root);
  // The status a host tree gives.
  static int status_of_host(const std::string& root);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelora::platform
