// The printf-style log routine every subsystem reports through.
//
// A line begins with a severity mark ("???" error, "??" warning, "?" notice, none for a trace),
// then "#%d" with the source line, then a module tag ("QDXPB CH%d:", "PL:", ...).
// Outside text (device replies, file names) is passed as a "%s" argument, never as the format.
// Passwords and Basic authorisation values are never passed in; as a second line of defence
// the routine masks "Password=" values and Basic credentials before a line leaves it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Non-zero lets WriteLog format; on by default. SetLogFlag on the control interface stores its
// byte into it while other threads log, hence atomic (it stays one 32-bit word).
extern std::atomic<int32_t> g_bLogEnable;
static_assert(sizeof(std::atomic<int32_t>) == 4 && std::atomic<int32_t>::is_always_lock_free);

// Each line is formatted into a heap block of this size; longer lines are cut to fit and still
// end with the line break. A format text longer than the block is not formatted at all.
constexpr size_t kLogBlockSize = 3072;

// Formats into the block and hands the line to the sink: the file named by QDXPB_LOG_FILE
// (appended to; created owner-only, an existing regular file made owner-only), else standard
// error. With g_bLogEnable 0 it returns before allocating or formatting anything.
void WriteLog(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

namespace qdxlog {
// Where lines go; tests capture them. A null sink restores the default.
using Sink = void (*)(const char* szLine, void* pUser);
void SetSink(Sink pfnSink, void* pUser);

// Test hooks.
// The allocator of the line block (null functions restore malloc and free).
using BlockAlloc = void* (*)(size_t cbSize);
using BlockFree = void (*)(void* pBlock);
void SetBlockAllocator(BlockAlloc pfnAlloc, BlockFree pfnFree);
// Closes the log file, if one is open; the next line reads QDXPB_LOG_FILE again.
void ResetDefaultSink();

// Masks, in place, the value after any "password=" and the credential after any
// "Authorization: Basic " (letter case ignored) with "***". The text only shrinks.
void RedactCredentials(char* szLine);
}  // namespace qdxlog
