// In-memory files behind the recorded-file calls: named byte vectors with one position per
// handle, writes that fail or come short on request, and the offsets every read asked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "record/record_file_ops.h"

class FakeFiles {
public:
    FakeFiles();
    ~FakeFiles();

    std::vector<BYTE>& File(const std::string& name) { return m_files[name]; }
    bool Exists(const std::string& name) const { return m_files.count(name) != 0; }
    // A handle on a (new or existing) file, positioned at 0.
    HANDLE Open(const std::string& name, bool bReadOnly = false);
    const std::vector<BYTE>& Bytes(HANDLE h) { return m_files[m_handles.at(h).name]; }
    DWORD Position(HANDLE h) const { return m_handles.at(h).pos; }

    // The n-th write from now (1 = the next) fails outright, or moves only nShort bytes.
    void FailWrite(int n, DWORD nShort = 0) {
        m_failWriteAt = m_writes + n;
        m_shortBytes = nShort;
    }
    // The next overlapped read fails at once with this error, or its wait fails (-1).
    void FailOverlapped(int nHow, DWORD dwError) {
        m_ovFail = nHow;
        m_ovError = dwError;
    }
    std::vector<std::pair<DWORD, DWORD>> reads;  // (offset, length) of every read
    int nOpens = 0;
    int nWriteOpens = 0;  // opens that asked for write access
    int nCloses = 0;

private:
    struct Open_ {
        std::string name;
        DWORD pos = 0;
        bool readOnly = false;
    };
    static FakeFiles* s_pThis;
    static BOOL Read(HANDLE, void*, DWORD, DWORD*);
    static BOOL Write(HANDLE, const void*, DWORD, DWORD*);
    static DWORD Seek(HANDLE, LONG, DWORD);
    static int ReadOv(HANDLE, void*, DWORD, OVERLAPPED*, DWORD*, DWORD*);
    static HANDLE OpenExisting(const char*, bool);
    static void Close(HANDLE);
    bool ReadAt(HANDLE h, DWORD off, void* p, DWORD n, DWORD* pdw);

    std::map<std::string, std::vector<BYTE>> m_files;
    std::map<HANDLE, Open_> m_handles;
    uintptr_t m_next = 0x100;
    int m_writes = 0;
    int m_failWriteAt = -1;
    DWORD m_shortBytes = 0;
    int m_ovFail = 1;
    DWORD m_ovError = 0;
    QDX_FILE_OPS m_ops;
};
