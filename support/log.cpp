#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

volatile int32_t g_bLogEnable = 1;

namespace {
constexpr size_t kLogBlockSize = 3072;

std::mutex g_sinkLock;
qdxlog::Sink g_pfnSink = nullptr;
void* g_pSinkUser = nullptr;
FILE* g_pLogFile = nullptr;
bool g_bLogFileTried = false;

FILE* DefaultStream() {
    if (!g_bLogFileTried) {
        g_bLogFileTried = true;
        const char* szPath = std::getenv("QDXPB_LOG_FILE");
        if (szPath != nullptr && szPath[0] != '\0') {
            g_pLogFile = std::fopen(szPath, "a");
        }
    }
    return g_pLogFile != nullptr ? g_pLogFile : stderr;
}
}  // namespace

void WriteLog(const char* szFormat, ...) {
    if (g_bLogEnable == 0 || szFormat == nullptr) {
        return;
    }
    char* pBlock = static_cast<char*>(std::malloc(kLogBlockSize));
    if (pBlock == nullptr) {
        return;
    }
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(pBlock, kLogBlockSize, szFormat, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        if (g_pfnSink != nullptr) {
            g_pfnSink(pBlock, g_pSinkUser);
        } else {
            FILE* pStream = DefaultStream();
            std::fputs(pBlock, pStream);
            std::fflush(pStream);
        }
    }
    std::free(pBlock);
}

namespace qdxlog {
void SetSink(Sink pfnSink, void* pUser) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_pfnSink = pfnSink;
    g_pSinkUser = pUser;
}
}  // namespace qdxlog
