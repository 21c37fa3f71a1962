// Log formatter, callback slot and the default two-file log writer.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/redact.h"
#include "player/base/player_runtime.h"

namespace {

// The installed sink; without one QDRP_SDK_WriteLog drops every message.
std::atomic<SN_WRITE_LOG_CB> g_log_cb{nullptr};

// Indexed by level 1 to 5; PlayerLog_Write rejects 0 and anything above FATAL before indexing.
const char* const kLevelNames[] = {" ", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// The state of the default writer: text goes to current, and on rotation current is renamed to
// backup.
struct LogWriter {
  std::mutex mu;  // serialises writes and rotation
  uint32_t level = 0;
  char current[PLAYER_LOG_PATH_LEN] = {};
  char backup[PLAYER_LOG_PATH_LEN] = {};
  FILE* file = nullptr;
  uint32_t size_limit = 0;
  // Bytes written to the current file since it was opened or rotated, compared with size_limit
  // before each line.
  uint32_t written = 0;
};

std::mutex g_init_mu;
std::mutex g_config_mu;
std::atomic<int> g_initialised{0};
LogWriter* g_writer = nullptr;  // created once, never freed (lives with the process)

// Lines without a URL or an Authorization header (in any case, as the
// redaction matches it) are passed on without a copy.
bool needs_redaction(const char* s) {
  return std::strstr(s, "://") != nullptr || strcasestr(s, "authorization") != nullptr;
}

}  // namespace

extern "C" {

void QDRP_SDK_WriteLog(int level, const char* file, int line, const char* fmt, ...) {
  SN_WRITE_LOG_CB cb = g_log_cb.load(std::memory_order_acquire);
  if (!cb || !fmt) return;
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts the formatted message to 1023 characters plus the terminator.
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  const char* body = msg;
  std::string redacted;
  if (needs_redaction(msg)) {
    redacted = pelora::redact_secrets(msg);
    body = redacted.c_str();
  }
  char text[1024];
  // Cut at 1023 characters like the message itself.
  if (std::snprintf(text, sizeof text, "[%d-%d] %s", static_cast<int>(getpid()),
                    static_cast<int>(static_cast<uint32_t>(syscall(SYS_gettid))), body) < 0)
    return;
  // The module id and a 0 reserved argument are passed with every line; PlayerLog_WriteCB has this
  // parameter shape.
  cb(static_cast<uint32_t>(level), PLAYER_LOG_MODULE_ID, 0, file, static_cast<uint32_t>(line), text);
}

int QDRP_SDK_SetLogCB(SN_WRITE_LOG_CB cb) {
  g_log_cb.store(cb, std::memory_order_release);
  return 0;
}

int QDRP_SDK_SetDefaultLogCB(SN_WRITE_LOG_CB cb) {
  SN_WRITE_LOG_CB expected = nullptr;
  // Installs cb only while no callback is set, so an earlier SetLogCB is kept; the result is 0
  // either way.
  g_log_cb.compare_exchange_strong(expected, cb, std::memory_order_acq_rel);
  return 0;
}

SN_WRITE_LOG_CB QDRP_SDK_GetLogCB(void) { return g_log_cb.load(std::memory_order_acquire); }

uint32_t PlayerLog_NormalizeDir(const char* folder, char* out) {
  if (!folder || !out) return 2;
  std::snprintf(out, PLAYER_LOG_PATH_LEN, "%s", folder);
  size_t n = std::strlen(out);
  // Both '/' and '\' count as a trailing separator.
  const bool ends_with_sep = n > 0 && (out[n - 1] == '/' || out[n - 1] == '\\');
  if (!ends_with_sep && n + 1 < PLAYER_LOG_PATH_LEN) {
    // A folder written with backslashes only keeps that style.
    out[n] = std::strchr(out, '/') ? '/' : '\\';
    out[n + 1] = '\0';
  }
  return 0;
}

uint32_t PlayerLog_Config(uint32_t level, const char* folder, uint32_t size_kb) {
  // Needs PlayerLog_Init; Init sets g_initialised before calling Config, so its own call passes
  // this check.
  if (g_initialised.load() == 0 || !g_writer) return 1;
  if (size_kb == 0) return 2;
  std::string dir;
  if (folder) {
    dir = folder;
  } else {
    const char* home = std::getenv("HOME");
    // Without a folder the log goes to $HOME/Desktop/PlayerFile/.
    dir = std::string(home ? home : "") + "/Desktop/" + "PlayerFile/";
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    // mkdir creates only the last level, so a folder whose parent is missing fails with 1.
    if (QDRP_SDK_mkdir(dir.c_str(), 0775) != 0) return 1;
  }
  std::lock_guard<std::mutex> config_lock(g_config_mu);
  LogWriter& w = *g_writer;
  std::lock_guard<std::mutex> lock(w.mu);
  // Level 0 turns writing off and returns 14, leaving the size limit and paths unchanged.
  if (level == 0) {
    w.level = 0;
    return 14;
  }
  // A level above FATAL keeps the old level, but the size and paths are still applied.
  if (level <= PLAYER_LOG_FATAL) w.level = level;
  const uint64_t limit = static_cast<uint64_t>(size_kb) * 1024u;
  // size_kb 1024 gives 1024 * 1024 = 1048576 bytes, capped at PLAYER_LOG_MAX_BYTES. The 64-bit
  // product cannot overflow before the cap.
  w.size_limit = static_cast<uint32_t>(limit < PLAYER_LOG_MAX_BYTES ? limit : PLAYER_LOG_MAX_BYTES);
  char norm[PLAYER_LOG_PATH_LEN];
  PlayerLog_NormalizeDir(dir.c_str(), norm);
  char current[PLAYER_LOG_PATH_LEN];
  char backup[PLAYER_LOG_PATH_LEN];
  const int a = std::snprintf(current, sizeof current, "%s%s", norm, PLAYER_LOG_FILE_CURRENT);
  const int b = std::snprintf(backup, sizeof backup, "%s%s", norm, PLAYER_LOG_FILE_BACKUP);
  if (a < 0 || b < 0 || static_cast<size_t>(a) >= sizeof current || static_cast<size_t>(b) >= sizeof backup)
    return 1;  // a cut path would write somewhere else
  // Moving to another path closes the open file and restarts the count; the same path keeps both.
  if (std::strcmp(current, w.current) != 0 && w.file) {
    std::fclose(w.file);
    w.file = nullptr;
    w.written = 0;
  }
  std::memcpy(w.current, current, sizeof current);
  std::memcpy(w.backup, backup, sizeof backup);
  return 0;
}

uint32_t PlayerLog_Init(void) {
  std::lock_guard<std::mutex> lock(g_init_mu);
  if (g_initialised.load() != 0) return 0;
  // The flag is set before Config runs, because Config returns 1 while it is 0. It is cleared
  // again on any failure so that a later Init can retry.
  g_initialised.store(1);
  if (!g_writer) {
    g_writer = new (std::nothrow) LogWriter;
    if (!g_writer) {
      g_initialised.store(0);
      return 3;
    }
  }
  // Defaults: INFO level, the home folder and 1024 KB.
  const uint32_t rc = PlayerLog_Config(PLAYER_LOG_INFO, nullptr, 1024);
  if (rc != 0) {
    g_initialised.store(0);
    return 1;
  }
  return 0;
}

uint32_t PlayerLog_GetLevel(void) {
  if (!g_writer) return 0;
  std::lock_guard<std::mutex> lock(g_writer->mu);
  return g_writer->level;
}

uint32_t PlayerLog_GetSizeLimit(void) {
  if (!g_writer) return 0;
  std::lock_guard<std::mutex> lock(g_writer->mu);
  return g_writer->size_limit;
}

void PlayerLog_Write(uint32_t level, const char* file, uint32_t line, const char* text) {
  if (!file || !text || text[0] == '\0' || !g_writer) return;
  LogWriter& w = *g_writer;
  std::lock_guard<std::mutex> lock(w.mu);
  // A line is written only when its level is at least the configured one; for example, with INFO
  // configured, DEBUG is dropped.
  if (w.level == 0 || level == 0 || level > PLAYER_LOG_FATAL || level < w.level) return;
  if (w.current[0] == '\0') return;
  // Rotation happens when one more line of up to 1024 bytes could pass the limit: with a
  // 1048576-byte limit and 1047600 bytes written, 1048624 exceeds it.
  if (w.size_limit < static_cast<uint64_t>(w.written) + 1024u) {
    if (w.file) {
      std::fclose(w.file);
      w.file = nullptr;
    }
    // The old backup is removed first so that the rename can take its name.
    std::remove(w.backup);
    w.written = 0;
    if (std::rename(w.current, w.backup) != 0) {
      std::fprintf(stderr, "[_sdk_func-%d]Rename file %s to %s failed:%s\n", __LINE__, w.current, w.backup,
                   std::strerror(errno));
      struct stat st;
      // When the rename fails, the count restarts from the current file's real size and this line
      // is dropped. The next write then tries to rotate again.
      w.written = stat(w.current, &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
      return;
    }
  }
  if (!w.file) {
    w.file = std::fopen(w.current, "a+");
    if (!w.file) {
      std::fprintf(stderr, "[_sdk_func-%d]Open file %s failed:%s\n", __LINE__, w.current, std::strerror(errno));
      return;
    }
  }
  const char* name = file;
  // Only the last path component of file is written, split on either separator.
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (std::strstr(name, "ovra") && std::strlen(name) >= 4) name += 4;
  const QDRP_SDK_TIME_S t = QDRP_SDK_GetLocalTime();
  const int n = std::fprintf(w.file, "%04d-%02d-%02d %02d:%02d:%02d.%03d[%s][%s-%lu]%s\r\n",
                             static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                             static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                             static_cast<int>(t.millisecond), kLevelNames[level], name,
                             static_cast<unsigned long>(line), text);
  // Each line is flushed, so the file is complete up to the last write even if the process ends.
  std::fflush(w.file);
  // Only a successful fprintf counts towards the size limit.
  if (n > 0) w.written += static_cast<uint32_t>(n);
}

// Matches the callback's parameters, so it can be installed with QDRP_SDK_SetLogCB; module_id and
// reserved are ignored, and it always returns 0.
int PlayerLog_WriteCB(uint32_t level, uint32_t module_id, uint32_t reserved, const char* file, uint32_t line,
                      const char* text) {
  PlayerLog_Write(level, file, line, text);
  return 0;
}

}  // extern "C"
