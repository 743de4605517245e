// In-memory files behind the recorded-file calls for the fuzz targets: input bytes become the
// media and index files a reader opens by name.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "record/record_file_ops.h"

// Serves the record file calls from byte vectors held in memory. The constructor installs a table
// of static callbacks, which reach the files through s_pThis, so a single instance may live at a
// time and must outlast its handles' use; the destructor takes the table out again. Put has to
// come before an open of the same name. A handle holds a name and a position rather than the data,
// so a later Put changes what open handles read.
class FuzzFiles {
public:
    FuzzFiles() {
        s_pThis = this;
        static const QDX_FILE_OPS ops = {Read, Write, Seek, ReadOv, Open, Close};
        SetRecordFileOps(&ops);
    }
    ~FuzzFiles() {
        SetRecordFileOps(nullptr);
        s_pThis = nullptr;
    }
    void Put(const std::string& name, const uint8_t* p, size_t n) { m_files[name].assign(p, p + n); }
    HANDLE OpenHandle(const std::string& name) { return Open(name.c_str(), false); }

private:
    struct Handle {
        std::string name;
        DWORD pos = 0;
    };
    static inline FuzzFiles* s_pThis = nullptr;
    // A read at or past the end succeeds with zero bytes; only an unknown handle fails. With a
    // 10-byte file, off 8 and n 4 give *pdw = 2, and off 10 gives 0.
    static bool At(HANDLE h, DWORD off, void* p, DWORD n, DWORD* pdw) {
        *pdw = 0;
        auto it = s_pThis->m_handles.find(h);
        if (it == s_pThis->m_handles.end()) return false;
        const std::vector<uint8_t>& v = s_pThis->m_files[it->second.name];
        if (off < v.size()) {
            *pdw = static_cast<DWORD>(std::min<size_t>(n, v.size() - off));
            memcpy(p, v.data() + off, *pdw);
        }
        return true;
    }
    static BOOL Read(HANDLE h, void* p, DWORD n, DWORD* pdw) {
        auto it = s_pThis->m_handles.find(h);
        if (it == s_pThis->m_handles.end() || !At(h, it->second.pos, p, n, pdw)) return FALSE;
        it->second.pos += *pdw;
        return TRUE;
    }
    static BOOL Write(HANDLE, const void*, DWORD, DWORD* pdw) {
        *pdw = 0;
        return FALSE;
    }
    static DWORD Seek(HANDLE h, LONG l, DWORD m) {
        auto it = s_pThis->m_handles.find(h);
        if (it == s_pThis->m_handles.end()) return INVALID_SET_FILE_POINTER;
        int64_t base = m == FILE_BEGIN     ? 0
                       : m == FILE_CURRENT ? it->second.pos
                                           : static_cast<int64_t>(s_pThis->m_files[it->second.name].size());
        int64_t pos = base + l;
        // The sum is 64-bit, so a move before the start shows as negative instead of wrapping.
        // 0xFFFFFFFF is refused because it is the failure value. Positions past the end are
        // allowed.
        if (pos < 0 || pos >= 0xFFFFFFFFLL) return INVALID_SET_FILE_POINTER;
        it->second.pos = static_cast<DWORD>(pos);
        return it->second.pos;
    }
    // Reads at pov->Offset and leaves the handle's own position alone, so callers advance the
    // offset themselves.
    static int ReadOv(HANDLE h, void* p, DWORD n, OVERLAPPED* pov, DWORD* pdw, DWORD* pdwErr) {
        *pdwErr = 0;
        return At(h, pov->Offset, p, n, pdw) ? 1 : 0;
    }
    static HANDLE Open(const char* sz, bool) {
        if (!s_pThis->m_files.count(sz)) return nullptr;
        HANDLE h = reinterpret_cast<HANDLE>(s_pThis->m_next++);
        s_pThis->m_handles[h] = Handle{sz, 0};
        return h;
    }
    static void Close(HANDLE h) { s_pThis->m_handles.erase(h); }

    std::map<std::string, std::vector<uint8_t>> m_files;
    std::map<HANDLE, Handle> m_handles;
    // Starts above zero because Open returns null for an unknown name.
    uintptr_t m_next = 0x10;
};
