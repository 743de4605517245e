#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

std::atomic<int32_t> g_bLogEnable{1};

namespace {
std::mutex g_sinkLock;
qdxlog::Sink g_pfnSink = nullptr;
void* g_pSinkUser = nullptr;
FILE* g_pLogFile = nullptr;
bool g_bLogFileTried = false;

std::atomic<qdxlog::BlockAlloc> g_pfnBlockAlloc{nullptr};
std::atomic<qdxlog::BlockFree> g_pfnBlockFree{nullptr};

constexpr std::filesystem::perms kOwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A new log file must never be readable by others, not even for the moment between creating
// and restricting it: a reader that opened it then would keep reading every later line. So the
// file is made owner-only under a temporary name (mkstemp creates 0600) and linked into place.
FILE* CreateOwnerOnly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    std::string tmpName = (dir / ".qdxpb-log-XXXXXX").string();
    const int fd = mkstemp(tmpName.data());
    if (fd < 0) {
        return nullptr;
    }
    FILE* pFile = fdopen(fd, "a");
    if (pFile == nullptr) {
        std::filesystem::remove(tmpName, ec);
        return nullptr;
    }
    std::filesystem::create_hard_link(tmpName, path, ec);
    const bool bLinked = !ec;
    std::filesystem::remove(tmpName, ec);
    if (!bLinked) {
        std::fclose(pFile);
        return nullptr;
    }
    return pFile;
}

FILE* OpenLogFile(const char* szPath) {
    const std::filesystem::path path(szPath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (FILE* pFile = CreateOwnerOnly(path)) {
            return pFile;
        }
        // Created by someone else meanwhile, or a file system without hard links: append.
    }
    FILE* pFile = std::fopen(szPath, "a");
    if (pFile == nullptr) {
        return nullptr;
    }
    // Only a regular file is restricted: QDXPB_LOG_FILE may well name /dev/stderr.
    if (std::filesystem::is_regular_file(path, ec)) {
        std::filesystem::permissions(path, kOwnerOnly, std::filesystem::perm_options::replace, ec);
    }
    return pFile;
}

FILE* DefaultStream() {
    if (!g_bLogFileTried) {
        g_bLogFileTried = true;
        const char* szPath = std::getenv("QDXPB_LOG_FILE");
        if (szPath != nullptr && szPath[0] != '\0') {
            g_pLogFile = OpenLogFile(szPath);
        }
    }
    return g_pLogFile != nullptr ? g_pLogFile : stderr;
}

char* FindNoCase(char* szText, const char* szWord) {
    const size_t cchWord = std::strlen(szWord);
    for (char* p = szText; *p != '\0'; ++p) {
        if (strncasecmp(p, szWord, cchWord) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Replaces the value that starts at pValue, up to the first of szEnds or the end, with "***".
char* MaskValue(char* pValue, const char* szEnds) {
    const size_t cchValue = std::strcspn(pValue, szEnds);
    if (cchValue == 0) {
        return pValue;
    }
    constexpr char kMask[] = "***";
    constexpr size_t cchMask = sizeof(kMask) - 1;
    if (cchValue < cchMask) {
        // Never longer than the original: the block is full-size already.
        std::memset(pValue, '*', cchValue);
        return pValue + cchValue;
    }
    std::memcpy(pValue, kMask, cchMask);
    std::memmove(pValue + cchMask, pValue + cchValue, std::strlen(pValue + cchValue) + 1);
    return pValue + cchMask;
}

void MaskAfter(char* szLine, const char* szKey, const char* szEnds) {
    const size_t cchKey = std::strlen(szKey);
    char* p = szLine;
    while ((p = FindNoCase(p, szKey)) != nullptr) {
        p = MaskValue(p + cchKey, szEnds);
    }
}
}  // namespace

void WriteLog(const char* szFormat, ...) {
    if (g_bLogEnable.load(std::memory_order_relaxed) == 0 || szFormat == nullptr) {
        return;
    }
    if (strnlen(szFormat, kLogBlockSize + 1) > kLogBlockSize) {
        return;
    }
    const qdxlog::BlockAlloc pfnAlloc = g_pfnBlockAlloc.load();
    const qdxlog::BlockFree pfnFree = g_pfnBlockFree.load();
    char* pBlock = static_cast<char*>(pfnAlloc != nullptr ? pfnAlloc(kLogBlockSize) : std::malloc(kLogBlockSize));
    if (pBlock == nullptr) {
        return;
    }
    va_list args;
    va_start(args, szFormat);
    const int cchWanted = std::vsnprintf(pBlock, kLogBlockSize, szFormat, args);
    va_end(args);
    if (cchWanted < 0) {
        pBlock[0] = '\0';
    } else if (static_cast<size_t>(cchWanted) >= kLogBlockSize) {
        // Cut: keep the line a line, so the next one does not run on behind it in the file.
        pBlock[kLogBlockSize - 2] = '\n';
    }
    qdxlog::RedactCredentials(pBlock);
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
    if (pfnFree != nullptr) {
        pfnFree(pBlock);
    } else {
        std::free(pBlock);
    }
}

namespace qdxlog {
void SetSink(Sink pfnSink, void* pUser) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_pfnSink = pfnSink;
    g_pSinkUser = pUser;
}

void SetBlockAllocator(BlockAlloc pfnAlloc, BlockFree pfnFree) {
    if (pfnAlloc == nullptr || pfnFree == nullptr) {
        pfnAlloc = nullptr;
        pfnFree = nullptr;
    }
    g_pfnBlockAlloc.store(pfnAlloc);
    g_pfnBlockFree.store(pfnFree);
}

void ResetDefaultSink() {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_pLogFile != nullptr) {
        std::fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
    g_bLogFileTried = false;
}

void RedactCredentials(char* szLine) {
    if (szLine == nullptr) {
        return;
    }
    // A query value ends at the next parameter or the end of the request text.
    MaskAfter(szLine, "password=", "& \t\r\n\"'");
    MaskAfter(szLine, "authorization: basic ", " \t\r\n");
}
}  // namespace qdxlog
