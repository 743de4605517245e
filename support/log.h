// The printf-style log routine every subsystem reports through.
//
// A line begins with a severity mark ("???" error, "??" warning, "?" notice, none for a trace),
// then "#%d" with the source line, then a module tag ("QDXPB CH%d:", "PL:", ...).
// Outside text (device replies, file names) is passed as a "%s" argument, never as the format.
// Passwords and Basic authorisation values are never passed in.
#pragma once

#include <cstdint>

// Non-zero lets WriteLog format; SetLogFlag on the control interface stores into it.
extern volatile int32_t g_bLogEnable;

// Formats into a 3,072-byte block and hands the line to the sink: the file named by
// QDXPB_LOG_FILE (created owner-only), else standard error. Longer texts are cut.
void WriteLog(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

namespace qdxlog {
// Where lines go; tests capture them. A null sink restores the default.
using Sink = void (*)(const char* szLine, void* pUser);
void SetSink(Sink pfnSink, void* pUser);
}  // namespace qdxlog
