/*
 * Turns SDK log calls into either a console line or a call to one of the context's three log
 * sinks. The printf-style entries format into a fixed stack buffer. They then either print through
 * the shared redacting line writer or hand the text to the context's first sink. SOAP_LogRelay
 * picks a sink by level and passes its ready text on without formatting.
 */
#include "devsdk/src/sdk_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "common/redact.h"
#include "devsdk/src/sdk_context.h"

namespace {

int print_line(long lCode, const char* pcFile, long lLine, const char* pcText) {
  // A null file or text prints as empty, and redaction runs on every line before it reaches
  // standard output.
  const std::string safe = pelora::redact_secrets(pcText == nullptr ? "" : pcText);
  return fprintf(stdout, "SyrVexSDK:ulRet:%ld %s %ld %s \n", lCode, pcFile == nullptr ? "" : pcFile, lLine,
                 safe.c_str());
}

int vprint(long lLevel, const char* pcFile, long lLine, const char* pcFmt, va_list ap) {
  char acBuf[1024];
  // Longer output is cut at 1023 characters plus the terminator.
  vsnprintf(acBuf, sizeof(acBuf), pcFmt, ap);
  return print_line(lLevel, pcFile, lLine, acBuf);
}

}  // namespace

extern "C" {

int32_t SDK_ConsoleLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText) {
  return print_line(static_cast<int32_t>(u32Code), pcFile, static_cast<int32_t>(u32Line), pcText);
}

void SDK_PrintLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText) {
  SDK_ConsoleLog(u32Code, pcFile, u32Line, pcText);
}

void SDK_WriteLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...) {
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  // Without a context or a first sink, the format arguments are never expanded.
  if (pstCtx == nullptr || pstCtx->pfnLogSink[0] == nullptr) return;
  char acBuf[512];
  va_list ap;
  va_start(ap, pcFmt);
  vsnprintf(acBuf, sizeof(acBuf), pcFmt, ap);
  va_end(ap);
  pstCtx->pfnLogSink[0](u32Code, pcFile, u32Line, acBuf);
}

int32_t OVRA_SDK_WriteLog(long lLevel, const char* pcFile, long lLine, const char* pcFmt, ...) {
  va_list ap;
  va_start(ap, pcFmt);
  const int r = vprint(lLevel, pcFile, lLine, pcFmt, ap);
  va_end(ap);
  return r;
}

int32_t SDK_LogPrint(long lLevel, const char* pcFile, long lLine, const char* pcFmt, ...) {
  va_list ap;
  va_start(ap, pcFmt);
  const int r = vprint(lLevel, pcFile, lLine, pcFmt, ap);
  va_end(ap);
  return r;
}

int32_t OVRA_SDK_SetLogCB(SN_WRITE_LOG_CB pfnLog) {
  QDRP_SDK_SetLogCB(pfnLog);
  return 0;
}

void SOAP_LogRelay(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText) {
  if (u32Level == 0 || pcText == nullptr || pcText[0] == '\0') return;
  SDK_CONTEXT_S* pstCtx = SDK_GetContext();
  if (pstCtx == nullptr) return;
  // Level 1 goes to slot 1, levels 4 and 5 to slot 0, and every other nonzero level to slot 2; an
  // empty slot drops the line.
  int idx = 2;
  if (u32Level == 1) {
    idx = 1;
  } else if (u32Level == 4 || u32Level == 5) {
    idx = 0;
  }
  if (pstCtx->pfnLogSink[idx] != nullptr) pstCtx->pfnLogSink[idx](u32Code, pcFile, u32Line, pcText);
}

}  // extern "C"
