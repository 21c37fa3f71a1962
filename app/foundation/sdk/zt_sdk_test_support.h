// What the bridge's tests share: device and channel records pointing at the
// simulated recorder, and a key window whose toasts a test can read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/toast/w_toast.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/window.h"

namespace pelora::app::sdktest {

inline ZTDeviceInfoRef localDevice(uint16_t port, const std::string& password, int32_t rowid = 7) {
  auto record = std::make_shared<ZTLocalDeviceInfoBean>();
  record->rowid = rowid;
  record->ip = "127.0.0.1";
  record->port = port;
  record->deviceUserName = "admin";
  record->password = password;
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
