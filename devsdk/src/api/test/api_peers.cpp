/*
 * Supports the public-interface tests: builds the JSON pages a device's web server answers the
 * login probe with, wraps simulators and nginx into recorder and camera peers, and starts the SDK
 * with its log captured. Captured lines sit in one process-wide vector behind one mutex, which
 * sink fills and log_count, log_text and clear_log read or empty. The sink is installed into the
 * running context, so capture only works after SYRVEX_Init.
 */
#include "devsdk/src/api/test/api_peers.h"

#include <mutex>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_log.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "devsdk/src/soap/mw_sdk_soap.h"

namespace pelora::apitest {

namespace {

std::mutex g_log_mu;
std::vector<std::string> g_log;

// Stores "code text" (a null text becomes an empty one), then still forwards to the SDK's printer
// so the output stays visible.
void sink(uint32_t code, const char* file, uint32_t line, const char* text) {
  {
    std::lock_guard<std::mutex> lk(g_log_mu);
    g_log.push_back(std::to_string(code) + " " + (text != nullptr ? text : ""));
  }
  SDK_PrintLog(code, file, line, text);
}

}  // namespace

std::string port_list(uint16_t http_port, uint16_t sdk_port, uint16_t rtsp_port) {
  const std::string h = std::to_string(http_port), s = std::to_string(sdk_port), r = std::to_string(rtsp_port);
  // The app and live ports both get `sdk_port`, and each NAT port equals its plain one, so a login
  // sees no NAT.
  return R"({"IPAddr":["127.0.0.1"],"HTTPPort":)" + h + R"(,"APPPort":)" + s + R"(,"LivePort":)" + s +
         R"(,"RTSPPort":)" + r + R"(,"NATHTTPPort":)" + h + R"(,"NATAPPPort":)" + s + R"(,"NATLivePort":)" + s +
         R"(,"NATRTSPPort":)" + r + "}";
}

std::string version_page(const std::string& type) {
  return R"({"DeviceType":")" + type + R"(","URL":"cgi/ports.json"})";
}

Recorder::Recorder(const std::vector<std::string>& sim_args, uint16_t sdk_port) : sim(sim_args) {
  // nginx learns its own port only when it starts: the page names the port
  // the login probes, and the login keeps the port it was given anyway.
  web = std::make_unique<pelora::cloudtest::Nginx>(pelora::cloudtest::Pages{
      {"Version.html", version_page("NVR")},
      {"cgi/ports.json", port_list(0, sdk_port != 0 ? sdk_port : sim.port)}});
}

Camera::Camera(uint16_t rtsp_port)
    : cam({"--stream-uri", "rtsp://127.0.0.1:" + std::to_string(rtsp_port) + "/live"}) {
  web = std::make_unique<pelora::cloudtest::Nginx>(pelora::cloudtest::Pages{
      {"Version.html", version_page("IPC")}, {"cgi/ports.json", port_list(0, cam.port, rtsp_port)}});
}

uint32_t user_count() {
  SDK_CONTEXT_S* ctx = SDK_GetContext();
  SDK_ListLockRead(&ctx->stUserList.stLock);
  const uint32_t n = ctx->stUserList.u32Count;
  SDK_ListUnlock(&ctx->stUserList.stLock);
  return n;
}

void capture_log() {
  SDK_CONTEXT_S* ctx = SDK_GetContext();
  // Replaces only the first sink slot; without a context this does nothing.
  if (ctx != nullptr) ctx->pfnLogSink[0] = sink;
}

bool start_sdk(bool media_ports) {
  if (media_ports) {
    // Each range starts at a free port pair and spans 64 ports.
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    pelora::set_port_range("devsdk.vod", {pelora::testing::free_port_pair(), 64});
  }
  const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
  MW_SDK_SetScrambleSettings(&scramble);
  if (SYRVEX_Init() != TRUE) return false;
  capture_log();
  return true;
}

size_t log_count(const std::string& text) {
  std::lock_guard<std::mutex> lk(g_log_mu);
  size_t n = 0;
  // Counts matching lines, not occurrences: a line holding `text` twice adds one.
  for (const auto& l : g_log) n += l.find(text) != std::string::npos;
  return n;
}

std::string log_text() {
  std::lock_guard<std::mutex> lk(g_log_mu);
  std::string all;
  for (const auto& l : g_log) all += l + "\n";
  return all;
}

void clear_log() {
  std::lock_guard<std::mutex> lk(g_log_mu);
  g_log.clear();
}

}  // namespace pelora::apitest
