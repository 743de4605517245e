// The simulator's log: one JSON object a line, to a file or standard error, flushed at once so
// a test reads every line of a request as soon as it has been answered. Every line passes
// through the credential mask (MaskCredentials), so the configured secrets never appear in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qdxdevsim {

// Builds one JSON object, field by field; every text value has its credentials masked.
class JsonLine {
public:
    JsonLine& Text(const char* szKey, const std::string& strValue);
    JsonLine& Number(const char* szKey, int64_t llValue);
    JsonLine& Flag(const char* szKey, bool bValue);
    std::string Close() const { return m_str + "}"; }

private:
    void Key(const char* szKey);
    std::string m_str = "{";
};

class SimLog {
public:
    ~SimLog();
    // An empty path writes to standard error. The file is created for its owner only.
    bool Open(const std::string& strPath, std::string* pstrError);
    void Write(const std::string& strLine);
    int64_t ElapsedMs() const;

private:
    std::mutex m_mutex;
    FILE* m_pFile = nullptr;
    bool m_bOwnFile = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace qdxdevsim
