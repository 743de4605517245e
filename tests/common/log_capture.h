// The module's log lines, captured for one test's scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/log.h"

// The destructor clears the sink and does not bring back an earlier one, so captures must not
// overlap.
class LogCapture {
public:
    LogCapture() { qdxlog::SetSink(&LogCapture::Sink, this); }
    ~LogCapture() { qdxlog::SetSink(nullptr, nullptr); }
    std::vector<std::string> Lines() {
        // The copy is made under the lock, so callers can walk it while other threads log.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    bool Contains(const std::string& strLine) {
        // Whole lines are compared, not parts.
        for (const auto& s : Lines())
            if (s == strLine) return true;
        return false;
    }

private:
    static void Sink(const char* szLine, void* pUser) {
        auto* self = static_cast<LogCapture*>(pUser);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.emplace_back(szLine);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};
