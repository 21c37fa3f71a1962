// What a VMS server holds: its organisations, the devices registered on it
// and their channels, as the camera trees show them, and the three process
// registries that keep them for all servers together.
//
// Every record names its server by the server's device key (its `deviceId`).
// Records are filled before they are registered and not changed afterwards.
// Each registry has its own lock; every answer is a copy of the list taken
// under that lock, so a walk over an answer never sees another thread's
// change half made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelora::app {

struct ZTInVmsOrganizationBean {
  std::optional<std::string> vmsDeviceId;
  std::optional<std::string> orgName;
  int32_t parentOrgId = 0;
  int32_t orgId = 0;

  std::string description() const;
};

struct ZTInVmsDeviceInfoBean {
  std::optional<std::string> vmsdeviceId;
  std::optional<std::string> devName;
  std::optional<std::string> devDescr;
  int32_t devId = 0;
  int32_t orgId = 0;
  int32_t devType = 0;
  int32_t devStat = 0;  // 1 on line

  // While the app has a network and the server reports the device on line.
  bool isOnline() const;
  std::string description() const;
};

struct ZTInVmsChannelInfoBean {
  std::optional<std::string> vmsDeviceId;
  std::optional<std::string> chlName;
  int32_t devId = 0;
  int32_t chlId = 0;  // the channel index of the server's channel record
  int32_t chlIndex = 0;
  int32_t chlStat = 0;  // 1 on line
  int32_t orgId = 0;    // the server's channel list carries none

  bool isOnline() const;
  std::string description() const;
};

using ZTInVmsOrganizationRef = std::shared_ptr<ZTInVmsOrganizationBean>;
using ZTInVmsDeviceInfoRef = std::shared_ptr<ZTInVmsDeviceInfoBean>;
using ZTInVmsChannelInfoRef = std::shared_ptr<ZTInVmsChannelInfoBean>;

// One registry: records of all servers, found by server key (compared as
// text) and by the record's own ID on its server.
template <class Record, std::optional<std::string> Record::*Key, int32_t Record::*Id>
class ZTInVmsRegistry {
 public:
  using Ref = std::shared_ptr<Record>;
  using List = std::vector<Ref>;

  void add(const Ref& record) {
    if (!record) return;
    std::lock_guard<std::mutex> g(lock_);
    list_.push_back(record);
  }
  // All at once: a reader sees none or all of them.
  void addFromArray(const List* records) {
    if (!records) return;
    std::lock_guard<std::mutex> g(lock_);
    for (const Ref& r : *records)
      if (r) list_.push_back(r);
  }
  List list() const {
    std::lock_guard<std::mutex> g(lock_);
    return list_;
  }
  List listByServer(const std::string& key) const {
    std::lock_guard<std::mutex> g(lock_);
    List out;
    for (const Ref& r : list_)
      if ((*r).*Key == key) out.push_back(r);
    return out;
  }
  // Removes exactly the records of that server, in one step.
  void deleteByServer(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(list_, [&](const Ref& r) { return (*r).*Key == key; });
  }
  // Removes exactly these records (the same objects), in one step.
  void deleteRecords(const List& records) {
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(list_, [&](const Ref& r) { return std::find(records.begin(), records.end(), r) != records.end(); });
  }
  Ref findByServer(const std::string& key, int32_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const Ref& r : list_)
      if ((*r).*Key == key && (*r).*Id == id) return r;
    return nullptr;
  }

 private:
  mutable std::mutex lock_;
  List list_;
};

class ZTInVmsOrganizationInfoBeanManager {
 public:
  static ZTInVmsOrganizationInfoBeanManager& sharedInstance();

  void addInVmsOrganization(const ZTInVmsOrganizationRef& record) { r_.add(record); }
  void addInVmsOrganizationFromArray(const std::vector<ZTInVmsOrganizationRef>* records) { r_.addFromArray(records); }
  std::vector<ZTInVmsOrganizationRef> inVmsOrganizationInfoBeanList() const { return r_.list(); }
  std::vector<ZTInVmsOrganizationRef> inVmsOrganizationInfoBeanListByVmsDeviceId(const std::string& id) const {
    return r_.listByServer(id);
  }
  void deleteInVmsOrganizationInfoBeanListByVmsDeviceId(const std::string& id) { r_.deleteByServer(id); }
  ZTInVmsOrganizationRef inVmsOrganizationInfoBeanByVmsDeviceId(const std::string& id, int32_t orgId) const {
    return r_.findByServer(id, orgId);
  }

 private:
  ZTInVmsRegistry<ZTInVmsOrganizationBean, &ZTInVmsOrganizationBean::vmsDeviceId, &ZTInVmsOrganizationBean::orgId> r_;
};

class ZTInVmsDeviceInfoManager {
 public:
  static ZTInVmsDeviceInfoManager& sharedInstance();

  void addInVmsDevice(const ZTInVmsDeviceInfoRef& record) { r_.add(record); }
  void addInVmsDeviceFromArray(const std::vector<ZTInVmsDeviceInfoRef>* records) { r_.addFromArray(records); }
  std::vector<ZTInVmsDeviceInfoRef> inVmsdeviceInfoBeanList() const { return r_.list(); }
  std::vector<ZTInVmsDeviceInfoRef> inVmsdeviceInfoBeanListByVmsDeviceId(const std::string& id) const {
    return r_.listByServer(id);
  }
  void deleteInVmsDeviceInfoBeanListByVmsDeviceId(const std::string& id) { r_.deleteByServer(id); }
  void deleteInVmsDevices(const std::vector<ZTInVmsDeviceInfoRef>& records) { r_.deleteRecords(records); }
  ZTInVmsDeviceInfoRef inVmsDeviceInfoBeanByVmsDeviceId(const std::string& id, int32_t devId) const {
    return r_.findByServer(id, devId);
  }

 private:
  ZTInVmsRegistry<ZTInVmsDeviceInfoBean, &ZTInVmsDeviceInfoBean::vmsdeviceId, &ZTInVmsDeviceInfoBean::devId> r_;
};

class ZTInVmsChannelInfoManager {
 public:
  static ZTInVmsChannelInfoManager& sharedInstance();

  void addInVmsChannel(const ZTInVmsChannelInfoRef& record) { r_.add(record); }
  void addInVmsChannelFromArray(const std::vector<ZTInVmsChannelInfoRef>* records) { r_.addFromArray(records); }
  std::vector<ZTInVmsChannelInfoRef> inVmsChannelInfoBeanList() const { return r_.list(); }
  std::vector<ZTInVmsChannelInfoRef> inVmsChannelInfoBeanListByVmsDeviceId(const std::string& id) const {
    return r_.listByServer(id);
  }
  void deleteInVmsChannelInfoBeanListByVmsDeviceId(const std::string& id) { r_.deleteByServer(id); }
  ZTInVmsChannelInfoRef inVmsChannelInfoBeanByVmsDeviceId(const std::string& id, int32_t chlId) const {
    return r_.findByServer(id, chlId);
  }

 private:
  ZTInVmsRegistry<ZTInVmsChannelInfoBean, &ZTInVmsChannelInfoBean::vmsDeviceId, &ZTInVmsChannelInfoBean::chlId> r_;
};

}  // namespace pelora::app
