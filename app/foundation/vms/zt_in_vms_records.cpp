/*
 * Gives the three VMS record kinds their description text and on-line tests, and defines the
 * process-wide instances of the three registries. The on-line tests combine the app's stored
 * network status with the record's own status field.
 */
#include "app/foundation/vms/zt_in_vms_records.h"

#include <cstdio>

#include "app/foundation/storage/zt_app_storage.h"

namespace pelora::app {
namespace {

// An absent value prints as "(null)", which the description tests expect.
const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

// The first snprintf only measures. The second writes into a string of exactly that length, and
// size()+1 lets the closing NUL land in the slot std::string keeps past its end. A negative
// measure, on an encoding error, gives an empty string.
std::string format(const char* fmt, auto... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// Any status except 0 counts as up, including -1.
bool networkUp() { return ZTAppStorage::sharedInstance().networkStatus() != 0; }

}  // namespace

std::string ZTInVmsOrganizationBean::description() const {
  return format("own:%s orgName:%s parentOrgId:%d orgId%d", text(vmsDeviceId), text(orgName), parentOrgId, orgId);
}

// Only a status of exactly 1 is on line; 0 and 2 are not.
bool ZTInVmsDeviceInfoBean::isOnline() const { return networkUp() && devStat == 1; }

std::string ZTInVmsDeviceInfoBean::description() const {
  return format("own:%s name:%s id:%d orgId:%d", text(vmsdeviceId), text(devName), devId, orgId);
}

bool ZTInVmsChannelInfoBean::isOnline() const { return networkUp() && chlStat == 1; }

std::string ZTInVmsChannelInfoBean::description() const {
  return format("own:%s devId:%d chlName:%s chlId:%d chlIndex:%d orgId:%d", text(vmsDeviceId), devId, text(chlName),
                chlId, chlIndex, orgId);
}

ZTInVmsOrganizationInfoBeanManager& ZTInVmsOrganizationInfoBeanManager::sharedInstance() {
  static ZTInVmsOrganizationInfoBeanManager instance;
  return instance;
}

ZTInVmsDeviceInfoManager& ZTInVmsDeviceInfoManager::sharedInstance() {
  static ZTInVmsDeviceInfoManager instance;
  return instance;
}

ZTInVmsChannelInfoManager& ZTInVmsChannelInfoManager::sharedInstance() {
  static ZTInVmsChannelInfoManager instance;
  return instance;
}

}  // namespace pelora::app
