/*
 * Reads the Wi-Fi SSID from NetworkManager over the system D-Bus. It lists the manager's devices,
 * keeps those whose DeviceType is Wi-Fi, follows each one's ActiveAccessPoint and returns the
 * first non-empty Ssid. Each property is fetched by a separate blocking Properties.Get bounded by
 * kTimeoutMs, and a failed call only skips that device. A test value set through
 * set_wifi_ssid_for_tests, guarded by fake_mu, replaces the whole walk until it is cleared.
 */
#include "platform/runtime/wifi/wifi_info.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>
#include <mutex>

namespace pelora::platform {
namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr uint32_t kDeviceTypeWifi = 2;  // NM_DEVICE_TYPE_WIFI
constexpr int kTimeoutMs = 2000;

// fake_set separates "no test value" from a test value of nullopt; the latter must still answer
// nullopt without asking the bus.
std::mutex fake_mu;
bool fake_set = false;
std::optional<std::string> fake_ssid;

// One property of an object of NetworkManager; an invalid variant when the
// call fails. A plain method call rather than an interface object: the
// latter first introspects the object, a second round trip that the time-out
// does not bound.
QVariant property(const QDBusConnection& bus, const QString& path, const char* iface, const char* name) {
  QDBusMessage get = QDBusMessage::createMethodCall(kService, path, kProperties, "Get");
  get << QString::fromLatin1(iface) << QString::fromLatin1(name);
  QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kTimeoutMs);
  // A failed or timed-out call, or a reply of another type, gives an invalid QVariant, which
  // callers treat as absent.
  if (!reply.isValid()) return {};
  return reply.value().variant();
}

QList<QDBusObjectPath> paths_of(const QVariant& v) {
  QList<QDBusObjectPath> out;
  // An array inside a variant may arrive still marshalled as a QDBusArgument, so it is
  // demarshalled here. An already converted list is taken as it is. Anything else, an invalid
  // variant included, gives an empty list.
  if (v.canConvert<QDBusArgument>()) {
    const QDBusArgument arg = v.value<QDBusArgument>();
    arg >> out;
  } else if (v.canConvert<QList<QDBusObjectPath>>()) {
    out = v.value<QList<QDBusObjectPath>>();
  }
  return out;
}

std::optional<std::string> ask_network_manager() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return std::nullopt;
  for (const QDBusObjectPath& device :
       paths_of(property(bus, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "Devices"))) {
    const QVariant type = property(bus, device.path(), "org.freedesktop.NetworkManager.Device", "DeviceType");
    if (!type.isValid() || type.toUInt() != kDeviceTypeWifi) continue;
    const QVariant ap =
        property(bus, device.path(), "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint");
    const QString ap_path = ap.value<QDBusObjectPath>().path();
    // Both "/" and an empty path, as from a failed call, are treated as no active access point.
    if (ap_path.isEmpty() || ap_path == "/") continue;
    const QVariant ssid = property(bus, ap_path, "org.freedesktop.NetworkManager.AccessPoint", "Ssid");
    const QByteArray bytes = ssid.toByteArray();
    // An empty or unreadable Ssid moves on to the next device rather than ending the search.
    if (bytes.isEmpty()) continue;
    // The SSID is returned as its raw bytes, with no text decoding.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> current_wifi_ssid() {
  {
    std::lock_guard<std::mutex> g(fake_mu);
    // The lock is released before the bus is asked, so slow D-Bus calls never hold fake_mu.
    if (fake_set) return fake_ssid;
  }
  return ask_network_manager();
}

void set_wifi_ssid_for_tests(std::optional<std::string> ssid) {
  std::lock_guard<std::mutex> g(fake_mu);
  fake_set = true;
  fake_ssid = std::move(ssid);
}

void clear_wifi_ssid_for_tests() {
  std::lock_guard<std::mutex> g(fake_mu);
  fake_set = false;
  fake_ssid.reset();
}

}  // namespace pelora::platform
