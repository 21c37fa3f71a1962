/*
 * Starts the cloud tests' peers as child processes, each in a temporary directory of its own, and
 * reads back what they record there. Nginx writes its pages, its password file and a configuration
 * for a freshly picked port. SilentListener runs socat, which logs the bytes it reads. DeviceWeb
 * runs the Python simulator and parses its request log. Each constructor leaves the port at 0 when
 * its peer did not come up. LogCapture points the SDK's first log sink at a free function that
 * both prints each line and appends it to a global list under a mutex.
 */
#include "devsdk/src/cloud/test/cloud_peers.h"

#include <filesystem>
#include <fstream>

#include <sys/socket.h>

#include <cjson/cJSON.h>

#include "devsdk/src/sdk_context.h"

namespace pelora::cloudtest {

namespace {

using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::run;
using pelora::testing::wait_until;

// The file is truncated and written in binary mode, so the content lands byte for byte.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// Global because the log sink is a plain function pointer; every LogCapture shares this list.
std::mutex g_logMu;
std::vector<std::pair<uint32_t, std::string>> g_lines;

void capture(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText) {
  // The line is printed first, so it still appears in the test output while it is also recorded.
  SDK_PrintLog(u32Code, pcFile, u32Line, pcText);
  std::lock_guard<std::mutex> lk(g_logMu);
  g_lines.emplace_back(u32Code, pcText);
}

}  // namespace

Nginx::Nginx(const Pages& files, const Pages& accounts, bool tls)
    : tls_(tls) {
  const std::string www = dir_.file("www");
  for (const auto& [path, content] : files) {
    const std::string full = www + "/" + path;
    // Creates the parent directory of each page; for example, "cgi/ports.json" needs www/cgi.
    run({"mkdir", "-p", full.substr(0, full.rfind('/'))});
    write_file(full, content);
  }
  // Makes sure the web root exists even when there are no files.
  run({"mkdir", "-p", www});
  std::string htpasswd;
  for (const auto& [user, password] : accounts) {
    std::string hash;
    // openssl prints the apr1 hash of the password followed by a line end, which is stripped
    // before the entry is written.
    run({"openssl", "passwd", "-apr1", password}, &hash);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    htpasswd += user + ":" + hash + "\n";
  }
  write_file(dir_.file("htpasswd"), htpasswd);
  std::string tls_conf;
  if (tls) {
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem")});
    tls_conf = "    ssl_certificate " + dir_.file("cert.pem") + ";\n    ssl_certificate_key " + dir_.file("key.pem") + ";\n";
  }
  // A port picked free may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
    const std::string d = dir_.path();
    // With daemon off and master_process off, nginx stays a single foreground process. Every temp
    // and log path lies inside dir_, so nginx writes nothing outside it.
    write_file(dir_.file("nginx.conf"),
               "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
               "error_log " + d + "/error.log info;\nevents { worker_connections 64; }\n"
               "http {\n  access_log " + d + "/access.log;\n"
               "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
               "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
               "  scgi_temp_path " + d + "/scgi;\n  default_type text/html;\n"
               "  server {\n    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n" + tls_conf +
               "    root " + www + ";\n"
               "    location /m/ {\n      auth_basic \"cloud\";\n      auth_basic_user_file " + d + "/htpasswd;\n"
               "      default_type application/json;\n    }\n  }\n}\n");
    // Assigning to proc_ drops the previous attempt's process before the new one is started.
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
        d + "/stdout.log");
    const bool up = wait_until(
        [&] {
          // An nginx that exited (for example, because the port was taken) ends the wait at once
          // instead of using up the 10 s.
          if (!proc_->running()) return true;
          std::string out;
          // Readiness only: the test decides what the certificate is worth.
          return run({"curl", "-s", "-k", "-o", "/dev/null",
                      (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "/"},
                     &out) == 0;
        },
        std::chrono::seconds(10));
    // running() tells a real start apart from a wait that ended early because the process exited.
    if (up && proc_->running()) port_ = port;
  }
}

Nginx::~Nginx() { proc_.reset(); }

std::string Nginx::error_log() const { return read_file(dir_.file("error.log")); }

SilentListener::SilentListener(uint16_t port) {
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    // A fixed port gets a single attempt (see the break below); port 0 picks a new free port on
    // each attempt.
    const uint16_t p = port != 0 ? port : pelora::testing::free_port(SOCK_STREAM);
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"socat", "-d", "-d", "-v", "-u",
                                 "TCP-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr,fork", "OPEN:/dev/null"},
        dir_.file("socat.log"));
    wait_until([&] {
      return !proc_->running() || read_file(dir_.file("socat.log")).find("listening on") != std::string::npos;
    });
    if (proc_->running()) port_ = p;
    if (port != 0) break;
  }
}

bool SilentListener::received(const std::string& text) const {
  // Searches the whole log, so text from any connection counts.
  return read_file(dir_.file("socat.log")).find(text) != std::string::npos;
}

LogCapture::LogCapture() {
  SDK_AllocContext();
  SDK_InitCommon();
  SDK_GetContext()->pfnLogSink[0] = capture;
  // Drops lines left over from an earlier LogCapture, since the list is global.
  clear();
}

LogCapture::~LogCapture() { SDK_DestroyContext(); }

int64_t LogCapture::code_of(const std::string& text) const {
  std::lock_guard<std::mutex> lk(g_logMu);
  for (const auto& [code, line] : g_lines) {
    // The first matching line decides; int64_t holds any uint32_t code as well as -1.
    if (line.find(text) != std::string::npos) return code;
  }
  return -1;
}

std::string LogCapture::all() const {
  std::lock_guard<std::mutex> lk(g_logMu);
  std::string out;
  // One "code text" line per entry, for failure messages.
  for (const auto& [code, line] : g_lines) out += std::to_string(code) + " " + line + "\n";
  return out;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lk(g_logMu);
  g_lines.clear();
}

DeviceWeb::DeviceWeb(const Pages& pages, const std::string& script) {
  for (const auto& [name, content] : pages) {
    // The pages directory is dir_ itself, so the request and output logs sit next to the pages.
    std::filesystem::create_directories(std::filesystem::path(dir_.file(name)).parent_path());
    write_file(dir_.file(name), content);
  }
  proc_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", PELORA_DEVICE_WEB_SIM, "--pages",
                                                             dir_.path(), "--log", dir_.file("requests.log"),
                                                             "--script", script},
                                    dir_.file("out.log"));
  const std::string ready = "listening on 127.0.0.1:";
  wait_until([&] { return out().find(ready) != std::string::npos; }, std::chrono::seconds(20));
  const std::string text = out();
  const auto at = text.find(ready);
  // std::stoi reads the digits after the prefix and stops at the line end; the port stays 0 if the
  // line never appears within 20 s.
  if (at != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(text.substr(at + ready.size())));
}

std::string DeviceWeb::out() const { return read_file(dir_.file("out.log")); }

std::vector<DeviceWeb::Request> DeviceWeb::requests() const {
  std::vector<Request> all;
  std::ifstream in(dir_.file("requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    cJSON* j = cJSON_Parse(line.c_str());
    // Lines that do not parse are skipped, for example a line still being written.
    if (j == nullptr) continue;
    Request r;
    const auto text_of = [&](const char* name) {
      const char* v = cJSON_GetStringValue(cJSON_GetObjectItem(j, name));
      return std::string(v != nullptr ? v : "");
    };
    r.method = text_of("method");
    r.path = text_of("path");
    const cJSON* body = cJSON_GetObjectItem(j, "body");
    // An object body holds the decoded form with its cmd, and "text" holds the raw body. Otherwise
    // the body is already the raw text and cmd stays -1.
    if (cJSON_IsObject(body)) {
      r.cmd = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItem(body, "cmd")));
      r.text = text_of("text");
    } else {
      r.text = text_of("body");
    }
    cJSON_Delete(j);
    all.push_back(r);
  }
  return all;
}

std::vector<int> DeviceWeb::commands() const {
  std::vector<int> out;
  for (const Request& r : requests())
    if (r.cmd >= 0) out.push_back(r.cmd);
  return out;
}

}  // namespace pelora::cloudtest
