// The LAN search's function interface: one search per process. The current
// search is guarded, so a stop and a probe from two threads never meet on a
// freed search. Callbacks run on the search's thread and must not call back
// into this interface (a stop from there would wait for itself).
#include <memory>
#include <mutex>

#include "vmssdk/discovery/discovery.h"
#include "vmssdk/include/discovery.h"

namespace {

std::mutex g_mu;
std::unique_ptr<ns_NetSDK::CDiscovery> g_search;

}  // namespace

extern "C" {

int Discovery_Start(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_search) return 0;
  g_search = std::make_unique<ns_NetSDK::CDiscovery>();
  g_search->Start();  // a thread that does not start is not reported
  return 0;
}

int Discovery_SetCallBack(Discovery_CallBack cb, uintptr_t user_data) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_search) return -1;
  g_search->SetCallBack(cb, user_data);
  return 0;
}

int Discovery_Probe(uint32_t start, uint32_t end) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_search) return -1;
  if (start == end) g_search->Probe(start);
  else g_search->ProbeAddressRange(start, end);
  return 0;
}

void Discovery_Stop(void) {
  std::unique_ptr<ns_NetSDK::CDiscovery> search;
  std::lock_guard<std::mutex> lk(g_mu);
  search = std::move(g_search);
  // Destroyed here, under the lock: its thread is joined before anyone can
  // start the next search.
  search.reset();
}

}  // extern "C"

namespace ns_NetSDK {
// The current search (tests); null when none.
CDiscovery* CurrentDiscovery() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_search.get();
}
}  // namespace ns_NetSDK
