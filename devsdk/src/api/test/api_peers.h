// Peers of the public-interface tests: the simulated recorder behind nginx
// serving its web pages (the version page and the port list the login
// probes), and a capture of the SDK's log lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devsdk/src/cloud/test/cloud_peers.h"
#include "tools/camera_sim/testing/camera_sim_process.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace pelora::apitest {

// The recorder's password as the simulator takes it, and its MD5 hex (what
// a cloud record carries).
inline constexpr const char* kPassword = "admin";
inline constexpr const char* kPasswordMd5 = "21232f297a57a5a743894a0e4a801fc3";

// The port-list page of a device whose sdk and live services listen on
// `sdk_port`, reached at 127.0.0.1 (so not behind NAT).
std::string port_list(uint16_t http_port, uint16_t sdk_port, uint16_t rtsp_port = 554);
// The version page of a "NVR" or "IPC".
std::string version_page(const std::string& type);

// A recorder with its web server: `sim` answers VMP on sim.port; `web`
// serves the probe pages, pointing at `sdk_port` (the simulator's by default).
struct Recorder {
  explicit Recorder(const std::vector<std::string>& sim_args = {}, uint16_t sdk_port = 0);
  bool ok() const { return web && web->ok() && sim.port != 0; }
  uint16_t http_port() const { return web->port(); }
  pelora::vmpsim::SimProcess sim;
  std::unique_ptr<pelora::cloudtest::Nginx> web;
};

// A camera with its web server: `cam` answers the SOAP device interface and
// ONVIF on cam.port, its stream URI pointing at `rtsp_port`; `web` serves
// the probe pages of an "IPC".
struct Camera {
  explicit Camera(uint16_t rtsp_port);
  bool ok() const { return web && web->ok() && cam.port != 0; }
  uint16_t http_port() const { return web->port(); }
  pelora::camsim::CameraSimProcess cam;
  std::unique_ptr<pelora::cloudtest::Nginx> web;
};

// Users in the SDK's user list (logged-out ones not yet freed included).
uint32_t user_count();

// Captures the first log sink of the running SDK (after SYRVEX_Init).
void capture_log();
// Starts the SDK as a test program's environment does: the default scramble
// settings, the log captured, and with `media_ports` live and playback ports
// from ranges of the program's own. False when SYRVEX_Init fails.
bool start_sdk(bool media_ports);
// How many captured lines contain `text`.
size_t log_count(const std::string& text);
std::string log_text();
void clear_log();

}  // namespace pelora::apitest
