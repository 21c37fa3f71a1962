/*
 * Simulates a push-notification client as a process-wide singleton. Its registration types,
 * generated device token, derived registration id, badge and last handled payload all sit behind
 * one mutex. Results for the application delegate and the notification center go through
 * main_queue_async and never run inline. Payloads come either straight from
 * deliver_remote_notification or through an owner-only local socket that listen() opens. Each
 * connection's JSON is parsed, answered with "ok" or an error line, and passed to the same
 * delivery path, which sets the badge and desktop alert when the app is not active and then hands
 * the payload to the delegate.
 */
#include "platform/runtime/push/push_client.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <mutex>
#include <random>

#include "platform/runtime/app/application.h"
#include "platform/runtime/data/json.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/notify/notification_center.h"

namespace pelora::platform {

namespace {

// Each byte gives two lowercase hex digits, high nibble first, so 32 bytes make a 64-character
// string; a byte of 0xa7 becomes "a7".
std::string random_hex(size_t bytes) {
  std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned b = rd() & 0xff;
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

// Every accessor reads this under mu. The server is held in a QPointer, so it reads as null once
// the server object is gone.
struct PushClient::State {
  mutable std::mutex mu;
  int types = 0;
  std::string token;
  std::string registration_id;
  int badge = 0;
  Value last;
  QPointer<QLocalServer> server;
  std::string path;
};

PushClient::PushClient() : state_(std::make_shared<State>()) {}

PushClient& PushClient::shared() {
  static PushClient* client = new PushClient;  // lives as long as the process
  return *client;
}

void PushClient::register_for_remote_notifications(int types) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    // Bits outside the three push types are dropped: a mask of 1|2|4|64 is stored as 7.
    state_->types = types & (kPushBadge | kPushSound | kPushAlert);
  }
  // A token per registration, as a fresh install gets; 32 bytes as hex.
  const std::string token = random_hex(32);
  // The token is captured by value because the delegate runs later on the main queue, after this
  // call has returned.
  main_queue_async([token] {
    if (Application* app = Application::shared())
      if (ApplicationDelegate* d = app->delegate()) d->did_register_for_remote_notifications(token);
  });
}

int PushClient::registered_types() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->types;
}

void PushClient::setup(const LaunchOptions& options) {
  if (!options.remote_notification.is_null()) deliver_remote_notification(options.remote_notification);
}

void PushClient::register_device_token(const std::string& token) {
  {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->token = token;
    // The service's id for this device: stable for a token.
    state_->registration_id = token.empty() ? "" : "rid-" + token.substr(0, 16);
  }
  // A token "0123456789abcdef0123" yields the id "rid-0123456789abcdef". An empty token clears
  // both fields and posts no login notification.
  if (token.empty()) return;
  main_queue_async([] { NotificationCenter::default_center().post(kPushServiceDidLogin); });
}

std::string PushClient::device_token() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->token;
}

std::string PushClient::registration_id() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->registration_id;
}

void PushClient::set_badge(int n) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->badge = n;
}

int PushClient::badge() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->badge;
}

void PushClient::handle_remote_notification(const Value& payload) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->last = payload;
}

Value PushClient::last_handled() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->last;
}

// The payload is copied into the task, so a caller on any thread sees no effect until the main
// queue runs.
void PushClient::deliver_remote_notification(const Value& payload) {
  main_queue_async([payload] {
    Application* app = Application::shared();
    if (!app) {
      PELORA_LOG_WARN("remote notification dropped: no application object");
      return;
    }
    const Value& aps = payload["aps"];
    // Only an app that is not in the active state gets the badge and the desktop alert; an active
    // app hears of the payload through its delegate alone.
    if (app->state() != Application::State::active) {
      if (aps["badge"].is_number()) app->set_badge_number(static_cast<int>(aps["badge"].to_int()));
      // "alert" is a text or a dictionary with "title" and "body".
      LocalNotification shown;
      // A string alert becomes the body and leaves the title empty; any other alert is read as a
      // dictionary with "title" and "body".
      if (const std::string* text = aps["alert"].string()) {
        shown.body = *text;
      } else {
        shown.title = aps["alert"]["title"].to_string();
        shown.body = aps["alert"]["body"].to_string();
      }
      shown.sound = aps["sound"].to_string();
      // Nothing is presented when both title and body are empty, which keeps alert-less payloads
      // such as content-available ones off the desktop.
      if (!shown.title.empty() || !shown.body.empty()) app->present_notification(shown);
    }
    // The delegate is told in every application state, after any badge or alert has been handled.
    if (ApplicationDelegate* d = app->delegate()) d->did_receive_remote_notification(payload);
  });
}

std::string PushClient::default_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset or empty XDG_RUNTIME_DIR falls back to /tmp. The user id in the file name keeps users
  // apart: uid 1000 gives pelora-push-1000.sock.
  const std::string dir = runtime && *runtime ? runtime : "/tmp";
  return dir + "/pelora-push-" + std::to_string(::getuid()) + ".sock";
}

bool PushClient::listen(const std::string& socket_path) {
  if (!QCoreApplication::instance()) return false;
  // Any earlier server is closed first, so a second call replaces the socket rather than adding
  // another.
  stop_listening();
  const std::string path = socket_path.empty() ? default_socket_path() : socket_path;
  auto* server = new QLocalServer(QCoreApplication::instance());
  // Only this user may hand the app a notification.
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Removes a socket file left at this path by an earlier run; otherwise listen would fail because
  // the address is in use.
  QLocalServer::removeServer(QString::fromStdString(path));
  if (!server->listen(QString::fromStdString(path))) {
    PELORA_LOG_ERROR("push command socket %s: %s", path.c_str(), server->errorString().toStdString().c_str());
    delete server;
    return false;
  }
  // One handler drains every pending connection. Each socket gets its own buffer and answered
  // flag, shared by its three callbacks.
  QObject::connect(server, &QLocalServer::newConnection, server, [server] {
    while (QLocalSocket* sock = server->nextPendingConnection()) {
      struct Reading {
        QByteArray data;
        bool answered = false;
      };
      auto reading = std::make_shared<Reading>();
      // Replies at most once per connection and then disconnects, so a later finish after an error
      // reply does nothing.
      auto answer = [sock, reading](const char* reply) {
        if (reading->answered) return;
        reading->answered = true;
        sock->write(reply);
        sock->disconnectFromServer();
      };
      // Parses everything received so far. Only a JSON object is delivered; non-JSON text or an
      // array such as [1,2] gets an error reply.
      auto finish = [reading, answer] {
        if (reading->answered) return;
        std::optional<Value> payload = json_parse(reading->data.toStdString());
        if (!payload || !payload->dict()) {
          answer("error: not a JSON object\n");
          return;
        }
        deliver_remote_notification(*payload);
        answer("ok\n");
      };
      QObject::connect(sock, &QLocalSocket::readyRead, sock, [sock, reading, answer, finish] {
        reading->data += sock->readAll();
        // The limit applies to the accumulated buffer, so a payload split over many reads is still
        // capped at kMaxPushPayload bytes in total.
        if (static_cast<size_t>(reading->data.size()) > kMaxPushPayload) {
          answer("error: payload too large\n");
          return;
        }
        // The command ends its payload with a newline (or closes its side).
        if (reading->data.endsWith('\n')) finish();
      });
      // A client that closes without a trailing newline still has its payload parsed here. The
      // socket is deleted later because it is the sender of the signal being handled.
      QObject::connect(sock, &QLocalSocket::disconnected, sock, [sock, finish] {
        finish();
        sock->deleteLater();
      });
    }
  });
  // Path and server are recorded only after listen succeeded, so socket_path() stays empty on
  // failure.
  std::lock_guard<std::mutex> g(state_->mu);
  state_->server = server;
  state_->path = path;
  return true;
}

void PushClient::stop_listening() {
  // The server is taken out under the lock, but it is closed and deleted only after the lock is
  // released.
  QPointer<QLocalServer> server;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    server = state_->server;
    state_->server = nullptr;
    state_->path.clear();
  }
  if (server) {
    server->close();
    // The server is a child of the application object. The QPointer check above skips a server
    // already destroyed along with its parent.
    delete server.data();
  }
}

std::string PushClient::socket_path() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->path;
}

// stop_listening takes the same non-recursive mutex itself, so it must run before this lock is
// taken.
void PushClient::reset() {
  stop_listening();
  std::lock_guard<std::mutex> g(state_->mu);
  state_->types = 0;
  state_->token.clear();
  state_->registration_id.clear();
  state_->badge = 0;
  state_->last = Value();
}

}  // namespace pelora::platform
