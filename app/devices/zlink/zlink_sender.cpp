/*
 * Runs one send at a time on its own thread. send checks the range and the 255-byte cap, copies
 * the slice, XORs its bytes into the checksum and starts run_. run_ reports the start to the
 * delegate on the main thread and waits, sends cycles until stop sets canceling_, then reports the
 * end the same way before clearing running_ and setting thread_done_. The next send and the
 * destructor join the finished thread.
 */
#include "app/devices/zlink/zlink_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>

#include "common/clock.h"
#include "common/thread_name.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"

namespace pelora::app {

namespace {

// Builds 239.b1.b2.b3 through text, already in network order: address(0, 7, 3) gives 239.0.7.3.
in_addr_t address(int b1, int b2, int b3) {
  char text[32];
  std::snprintf(text, sizeof text, "239.%d.%d.%d", b1, b2, b3);
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

}  // namespace

// thread_done_ starts true, so a sender that never sent skips the wait.
ZlinkSender::~ZlinkSender() {
  stop();
  // The thread may wait for the main thread to report its end: serve the
  // main loop in short slices until it has finished.
  while (!thread_done_.load()) platform::run_loop_for(0.01);
  joinFinished();
}

void ZlinkSender::joinFinished() {
  if (thread_.joinable()) thread_.join();
}

void ZlinkSender::send(const std::vector<uint8_t>& data) { send(data, 0, data.size()); }

void ZlinkSender::send(const std::vector<uint8_t>& data, size_t index, size_t length) {
  if (running_.load()) return;
  if (index > data.size() || length > data.size() - index) {
    PELORA_LOG_WARN("zlink: range %zu+%zu outside a payload of %zu bytes, not sent", index, length, data.size());
    return;
  }
  if (length > kMaxPayload) {
    PELORA_LOG_WARN("zlink: payload of %zu bytes is longer than the %zu the coding carries, not sent", length,
                    kMaxPayload);
    return;
  }
  // The previous send's thread has ended (not running): reap it first.
  joinFinished();
  d_.assign(data.begin() + static_cast<std::ptrdiff_t>(index),
            data.begin() + static_cast<std::ptrdiff_t>(index + length));
  dataLen_ = static_cast<int64_t>(length);
  dataCrc_ = 0;
  // For {0x0F, 0xF0, 0x01}: 0x0F ^ 0xF0 = 0xFF, then ^ 0x01 = 0xFE.
  for (uint8_t b : d_) dataCrc_ ^= b;
  cycles_ = 0;
  // Set before the thread starts, so isRunning is true at once and a second send right away is
  // ignored.
  running_ = true;
  canceling_ = false;
  thread_done_ = false;
  thread_ = std::thread([this] { run_(); });
}

void ZlinkSender::stop() { canceling_ = true; }

int ZlinkSender::openSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void ZlinkSender::start_() {
  if (ZlinkSenderDelegate* d = delegate()) d->sendStart(this);
}

void ZlinkSender::stop_() {
  if (ZlinkSenderDelegate* d = delegate()) d->sendStop(this);
}

void ZlinkSender::onMainThreadAndWait(void (ZlinkSender::*step)()) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  platform::main_queue_async([&] {
    (this->*step)();
    std::lock_guard<std::mutex> g(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  // The predicate covers a notify that lands before the wait. This frame, which the lambda refers
  // to, is left only after done is set.
  cv.wait(lock, [&] { return done; });
}

void ZlinkSender::run_() {
  pelora::set_thread_name("zlink_sender");
  int sock = -1;
  // An empty payload gets no start report and opens no socket, so only the end report follows.
  if (dataLen_ >= 1) {
    if (delegate()) onMainThreadAndWait(&ZlinkSender::start_);
    sock = openSocket();
  }
  if (sock >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    const uint8_t x = 0x78;
    const int n = static_cast<int>(dataLen_);
    running_ = true;
    // Checked only between cycles, so the last cycle always goes out whole.
    while (!canceling_.load()) {
      to.sin_addr.s_addr = address(0, n, dataCrc_);
      ::sendto(sock, &x, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // The header only: the pairs are the password's bytes.
      PELORA_LOG_DEBUG("239.0.%ld.%d", static_cast<long>(n), static_cast<int>(dataCrc_));
      pelora::clock().sleep_ms(3);
      for (int i = 0; i < n; i += 2) {
        const int k = i / 2 + 1;
        // For n = 7, k runs 1 to 4, and the last address takes d_[6] and 0.
        to.sin_addr.s_addr = address(k, d_[static_cast<size_t>(i)], i + 1 < n ? d_[static_cast<size_t>(i + 1)] : 0);
        ::sendto(sock, &x, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      ++cycles_;
    }
    ::close(sock);
    PELORA_LOG_INFO("zlink: sent %llu cycles", static_cast<unsigned long long>(cycles_.load()));
  }
  if (delegate()) onMainThreadAndWait(&ZlinkSender::stop_);
  running_ = false;
  thread_done_ = true;
}

}  // namespace pelora::app
