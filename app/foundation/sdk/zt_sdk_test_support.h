// What the tests over the bridge share: the device SDK started for a test,
// device and channel records pointing at the simulated recorder, its
// request log's words, and a key window whose toasts a test can read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/toast/w_toast.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app::sdktest {

// The device SDK for a test: started on a free range of live ports, and its
// threads ended before the process's statics go.
class DeviceSdk {
 public:
  DeviceSdk() = default;
  DeviceSdk(const DeviceSdk&) = delete;
  DeviceSdk& operator=(const DeviceSdk&) = delete;
  ~DeviceSdk() { stop(); }
  bool start() {
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    up_ = ZTSDK::init() == 0;
    return up_;
  }
  // Ends the SDK's threads now (a fixture whose windows they may reach).
  void stop() {
    if (up_) SDK_Cleanup();
    up_ = false;
  }

 private:
  bool up_ = false;
};

// A device record of a device at 127.0.0.1:`port`, user "admin".
inline ZTDeviceInfoRef localDevice(uint16_t port, const std::string& password, int32_t rowid = 7,
                                   const std::string& name = "") {
  auto record = std::make_shared<ZTLocalDeviceInfoBean>();
  record->rowid = rowid;
  record->ip = "127.0.0.1";
  record->port = port;
  record->deviceUserName = "admin";
  record->password = password;
  if (!name.empty()) record->deviceName = name;
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setLocalDeviceInfo(record);
  return device;
}

inline ZTChannelInfoRef channelOf(const ZTDeviceInfoBean& device, int32_t index) {
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId(device.deviceId());
  c->channelDetailInfo()->channelIndex = index;
  c->previewInfoBean()->liveStreamType = device.liveStreamType();
  return c;
}

// The little-endian 32-bit word at byte `offset` of element `type` of one of
// the simulated recorder's request lines.
inline uint32_t wordOf(const std::string& line, int type, size_t offset) {
  const std::string tag = std::to_string(type) + ":";
  size_t at = line.find("," + tag);
  at = at == std::string::npos ? line.find("ies=" + tag) : at;
  if (at == std::string::npos) return 0;
  at = line.find(':', at) + 1 + 2 * offset;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint32_t>(std::stoul(line.substr(at + 2 * i, 2), nullptr, 16));
  return v;
}

// A simulated recorder the device record is logged in to, logged out at the end.
struct LoggedIn {
  explicit LoggedIn(const std::vector<std::string>& args = {}) : rec(args) {
    if (!rec.ok()) return;
    device = localDevice(rec.http_port(), "admin");
    ZTSDK::localLogin(device);
  }
  ~LoggedIn() {
    if (device && device->userId.load() >= 0) ZTSDK::logout(device);
  }
  bool ok() const { return device && device->userId.load() >= 0; }
  pelora::apitest::Recorder rec;
  ZTDeviceInfoRef device;
};

// A headless key window; toasts land on it once the main queue ran.
class ToastWindow {
 public:
  ToastWindow() {
    ui::Application::ensure_headless();
    window_ = std::make_shared<ui::Window>();
    window_->make_key_and_visible();
  }
  ~ToastWindow() {
    platform::drain_main_queue();
    window_.reset();
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& v : window_->subviews())
      if (auto* t = dynamic_cast<WToast*>(v.get()))
        for (const auto& sub : t->subviews())
          if (auto* label = dynamic_cast<ui::Label*>(sub.get())) out.push_back(label->text());
    return out;
  }
  void clear() {
    const auto views = window_->subviews();
    for (const auto& v : views)
      if (dynamic_cast<WToast*>(v.get())) v->remove_from_superview();
  }

 private:
  std::shared_ptr<ui::Window> window_;
};

}  // namespace pelora::app::sdktest
