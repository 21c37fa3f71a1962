// One LAN search: a JThread listening on the search's UDP port (the first
// bindable port of the "vmssdk.discovery" range, 3702..3801 by default) for
// answers whose RelatesTo names the search, while the caller sends probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/port_range.h"
#include "vmssdk/include/discovery.h"
#include "vmssdk/sdk/base/jthread.h"

struct soap;

namespace pelora_vms_discovery {
struct tns__DiscoveryHeader;
struct tns__ProbeType;
struct tns__ProbeMatchesType;
}  // namespace pelora_vms_discovery

namespace ns_NetSDK {

// Packet kinds of CDiscovery::SendPacket.
enum DiscoveryPacket {
  kPacketProbe = 0,
  kPacketSetDeviceAddr = 1,
  kPacketSetDefaultPasswd = 2,
  kPacketSetDefaultCfg = 3,
  kPacketZentrovProbe = 4,
};

pelora::PortRange DiscoveryPortRange();
// The interface whose IPv4 addresses broadcast probes go out from, when one
// is named (SetDiscoveryInterface, else PELORA_DISCOVERY_INTERFACE); empty by
// default: then every interface that is up, multicast-capable and not the
// loopback, i.e. whatever LAN the machine sits on, whatever its name.
std::string DiscoveryInterface();
void SetDiscoveryInterface(const std::string& name);
// Whether broadcast probes go out from an address of interface `name` with
// `flags` (IFF_*), given the setting `chosen` (DiscoveryInterface()).
bool ProbesFrom(const std::string& chosen, const char* name, unsigned flags);

// Scope values by prefix, the first scope of each kind winning.
using ScopeMap = std::map<std::string, std::string>;
void ParseScopes(const char* scopes, ScopeMap& out);
// The host of the first URL of an XAddrs list ("http://[fe80::1]/" gives
// "fe80::1"); empty when there is none.
std::string XAddrsHost(const char* xaddrs);
// Whether the answer's RelatesTo (wsa, else wsa5) is exactly `expected`.
bool CheckSoapSrc(const pelora_vms_discovery::tns__DiscoveryHeader* header, const std::string& expected);

class CDiscovery : public JThread {
 public:
  static constexpr int64_t kWaitMs = 3000;        // receive and send time-outs
  static constexpr int kSocketBuffer = 0x200000;  // 2 MiB
  static constexpr uint16_t kDiscoveryPort = 3702;

  CDiscovery();
  ~CDiscovery() override;

  // 0 when no port of the range could be bound: the search sends nothing.
  uint16_t Port() const { return port_; }
  const std::string& SearchId() const { return search_id_; }
  // What every message carries as MessageID and answers as RelatesTo.
  std::string MessageId() const { return "urn:uuid:" + search_id_; }

  void SetCallBack(Discovery_CallBack cb, uintptr_t user_data);
  // Address 0: broadcast Probe, then ZentrovProbe; else one unicast Probe.
  int Probe(uint32_t address);
  // Unicast Probes to start..end (host order, compared as signed), ascending.
  int ProbeAddressRange(uint32_t start, uint32_t end);

  // Receive waits that ended without a datagram (tests, benchmarks).
  uint64_t IdleWaits() const { return idle_waits_.load(); }
  // Messages sent so far.
  uint64_t Sent() const { return sent_.load(); }
  // Receive waits begun so far.
  uint64_t WaitsBegun() const { return waits_begun_.load(); }
  // Answer entries handed to the callback so far.
  uint64_t Reported() const { return reported_.load(); }

  // Sends one message of `kind` with `body` as the Probe body for kinds 0
  // and 4; 0, or -1 for an unknown kind.
  int SendPacket(struct soap* ctx, const char* endpoint, int kind, pelora_vms_discovery::tns__ProbeType* body);
  // Reports each entry with XAddrs and Scopes to the callback.
  void ParseProbeMatches(const pelora_vms_discovery::tns__ProbeMatchesType* matches);

 protected:
  void* Thread() override;

 private:
  void MakeSearchId();
  bool FindFreePort();
  void SetSoapHeader(struct soap* ctx);
  int BroadcastProbe(int kind, pelora_vms_discovery::tns__ProbeType* body);
  int ProbeRange(int kind, pelora_vms_discovery::tns__ProbeType* body, uint32_t start, uint32_t end);
  void ServeOne(struct soap* ctx);

  int listen_fd_ = -1;  // bound to the wildcard address and the port
  uint16_t port_ = 0;
  std::string search_id_;
  std::mutex cb_mu_;
  Discovery_CallBack cb_ = nullptr;
  uintptr_t user_data_ = 0;
  std::atomic<uint64_t> idle_waits_{0};
  std::atomic<uint64_t> waits_begun_{0};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> reported_{0};
};

}  // namespace ns_NetSDK

namespace ns_NetSDK {
// The interface's current search (tests and benchmarks); null when none.
CDiscovery* CurrentDiscovery();
}  // namespace ns_NetSDK
