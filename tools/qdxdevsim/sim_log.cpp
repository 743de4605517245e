/*
 * Builds the log's JSON lines and writes them out. JsonLine gathers one object in a string through
 * chained calls, and SimLog puts the closed line into the file or stderr. Open has to come before
 * Write, which drops lines while no stream is set.
 */
#include "tools/qdxdevsim/sim_log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "tools/qdxdevsim/http_request.h"

namespace qdxdevsim {

// The string begins as a lone brace, so a length above 1 means a field is already there and a
// comma is due.
void JsonLine::Key(const char* szKey) {
    if (m_str.size() > 1) m_str += ",";
    m_str += JsonString(szKey) + ":";
}

JsonLine& JsonLine::Text(const char* szKey, const std::string& strValue) {
    Key(szKey);
    m_str += JsonString(MaskCredentials(strValue));
    return *this;
}

JsonLine& JsonLine::Number(const char* szKey, int64_t llValue) {
    Key(szKey);
    m_str += std::to_string(llValue);
    return *this;
}

JsonLine& JsonLine::Flag(const char* szKey, bool bValue) {
    Key(szKey);
    m_str += bValue ? "true" : "false";
    return *this;
}

SimLog::~SimLog() {
    // stderr is only borrowed: m_bOwnFile stays false for it, so it is not closed here.
    if (m_bOwnFile && m_pFile) fclose(m_pFile);
}

bool SimLog::Open(const std::string& strPath, std::string* pstrError) {
    if (strPath.empty()) {
        m_pFile = stderr;
        return true;
    }
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *pstrError = "cannot create the log " + strPath + ": " + strerror(errno);
        return false;
    }
    m_pFile = fdopen(fd, "w");
    if (!m_pFile) {
        close(fd);
        *pstrError = "cannot open the log " + strPath;
        return false;
    }
    m_bOwnFile = true;
    return true;
}

void SimLog::Write(const std::string& strLine) {
    // The lock spans text, newline and flush, so lines of parallel connections cannot mix.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pFile) return;
    fputs(strLine.c_str(), m_pFile);
    fputc('\n', m_pFile);
    fflush(m_pFile);
}

int64_t SimLog::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
}

}  // namespace qdxdevsim
