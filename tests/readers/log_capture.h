// Collects the log lines written while it lives, so tests can look for the system's texts.
#pragma once

#include <string>

#include "support/log.h"

namespace qdxtest {

class LogCapture {
public:
    LogCapture() { qdxlog::SetSink(&LogCapture::Take, this); }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& Text() const { return m_strText; }
    bool Has(const std::string& strPart) const { return m_strText.find(strPart) != std::string::npos; }
    void Clear() { m_strText.clear(); }

private:
    static void Take(const char* szLine, void* pUser) { static_cast<LogCapture*>(pUser)->m_strText += szLine; }
    std::string m_strText;
};

}  // namespace qdxtest
