// Device SDK log lines: "SyrVexSDK:ulRet:<code> <file> <line> <text> " on
// standard output, unfiltered. Secrets in URLs and Authorization values are
// blanked before a line is printed.
#pragma once

#include <stdint.h>

#include "player/base/player_runtime.h"

extern "C" {

// A log sink: (code, source file, line, ready text).
typedef void (*SDK_LOG_SINK_PF)(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText);

// Prints one line; the result of the print.
int32_t SDK_ConsoleLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText);
// The same line as a sink (the context's three slots hold it).
void SDK_PrintLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText);

// Formats into 511 characters at most and hands the text to the context's
// first sink; nothing without a context.
void SDK_WriteLog(uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
// Formats into 1023 characters at most and prints with the level as code.
int32_t OVRA_SDK_WriteLog(long lLevel, const char* pcFile, long lLine, const char* pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
int32_t SDK_LogPrint(long lLevel, const char* pcFile, long lLine, const char* pcFmt, ...)
    __attribute__((format(printf, 4, 5)));

// Routes a SOAP-layer line by level: 1 to the second sink, 4 and 5 to the
// first, 2, 3 and above 5 to the third; level 0 or empty text is dropped.
// Sets the play modules' log callback: the one slot shared with the stream
// player library. 0.
int32_t OVRA_SDK_SetLogCB(SN_WRITE_LOG_CB pfnLog);

void SOAP_LogRelay(uint32_t u32Level, uint32_t u32Code, const char* pcFile, uint32_t u32Line, const char* pcText);

}  // extern "C"

#define SDK_LOG(code, ...) SDK_WriteLog((code), __FILE__, __LINE__, __VA_ARGS__)
