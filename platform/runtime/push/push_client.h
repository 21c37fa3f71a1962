// The remote-notification stand-in: registration, device token, the
// service's registration id and badge, with no service behind them.
//
// A remote notification reaches the app in two ways:
//   - in-process: PushClient::deliver_remote_notification(payload) (tests);
//   - from a shell: `pelora-push [--socket PATH] '{"aps":{"alert":"..","badge":1},"sn":"..."}'`
//     writes the JSON payload to the local socket the running app listens on
//     (listen(); by default "$XDG_RUNTIME_DIR/pelora-push.sock", owner only).
// Delivery happens on the main queue: in the background the alert is shown
// on the desktop and "aps"."badge" becomes the application badge; the
// application delegate's did_receive_remote_notification gets the payload.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/data/value.h"

namespace pelora::platform {

struct LaunchOptions;

// Posted on the main queue when the client has "logged in" to its service
// after receiving the device token; registration_id() answers from then on.
inline constexpr const char* kPushServiceDidLogin = "PushServiceDidLoginNotification";

enum PushTypes : int { kPushBadge = 1, kPushSound = 2, kPushAlert = 4 };

// The largest payload the local socket accepts (bytes).
inline constexpr size_t kMaxPushPayload = 64 * 1024;

class PushClient {
 public:
  static PushClient& shared();

  // Asks for a device token; the application delegate gets it through
  // did_register_for_remote_notifications on the main queue. Types are a
  // mask of PushTypes.
  void register_for_remote_notifications(int types);
  int registered_types() const;
  // Records the launch options; a remote notification the app was launched
  // with is delivered once the main loop turns.
  void setup(const LaunchOptions& options);
  // The device token as the app hands it over; the client then logs in.
  void register_device_token(const std::string& token);
  std::string device_token() const;
  std::string registration_id() const;

  // The badge the service keeps for this device.
  void set_badge(int n);
  void reset_badge() { set_badge(0); }
  int badge() const;

  // The app hands each payload it receives to the client (statistics of the
  // real service); the stand-in keeps the last one.
  void handle_remote_notification(const Value& payload);
  Value last_handled() const;

  // Injects a remote notification as if the service had sent it.
  static void deliver_remote_notification(const Value& payload);
  // Listens for payloads from the local command; "" uses the default path.
  // Returns false when the socket cannot be set up.
  bool listen(const std::string& socket_path = "");
  void stop_listening();
  std::string socket_path() const;
  static std::string default_socket_path();

  // Back to a fresh, unregistered client (tests).
  void reset();

  struct State;

 private:
  PushClient();
  std::shared_ptr<State> state_;
};

}  // namespace pelora::platform
