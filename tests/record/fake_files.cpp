/*
 * Puts in-memory files behind the program's recorded-file calls for as long as a FakeFiles object
 * lives. The constructor installs static functions that reach the object through s_pThis, so only
 * one may exist at a time. A handle leads to a name and a position, and the name to the bytes, so
 * handles on one file share its content but not their positions.
 */
#include "tests/record/fake_files.h"

#include <cstring>

FakeFiles* FakeFiles::s_pThis = nullptr;

FakeFiles::FakeFiles() {
    s_pThis = this;
    m_ops = {Read, Write, Seek, ReadOv, OpenExisting, Close};
    SetRecordFileOps(&m_ops);
}

FakeFiles::~FakeFiles() {
    SetRecordFileOps(nullptr);
    s_pThis = nullptr;
}

HANDLE FakeFiles::Open(const std::string& name, bool bReadOnly) {
    // Indexing creates an empty file when the name is new and leaves an existing one as it is.
    m_files[name];
    HANDLE h = reinterpret_cast<HANDLE>(m_next++);
    m_handles[h] = Open_{name, 0, bReadOnly};
    return h;
}

bool FakeFiles::ReadAt(HANDLE h, DWORD off, void* p, DWORD n, DWORD* pdw) {
    auto it = m_handles.find(h);
    *pdw = 0;
    if (it == m_handles.end()) return false;
    // Reads at or past the end are noted too; they succeed with a count of 0.
    reads.emplace_back(off, n);
    const std::vector<BYTE>& v = m_files[it->second.name];
    if (off < v.size()) {
        DWORD k = static_cast<DWORD>(std::min<size_t>(n, v.size() - off));
        memcpy(p, v.data() + off, k);
        *pdw = k;
    }
    return true;
}

BOOL FakeFiles::Read(HANDLE h, void* p, DWORD n, DWORD* pdw) {
    auto it = s_pThis->m_handles.find(h);
    if (it == s_pThis->m_handles.end()) {
        *pdw = 0;
        return FALSE;
    }
    bool ok = s_pThis->ReadAt(h, it->second.pos, p, n, pdw);
    it->second.pos += *pdw;
    return ok;
}

BOOL FakeFiles::Write(HANDLE h, const void* p, DWORD n, DWORD* pdw) {
    *pdw = 0;
    auto it = s_pThis->m_handles.find(h);
    // A refused write is not counted, so it does not use up a failure requested for a later one.
    if (it == s_pThis->m_handles.end() || it->second.readOnly) return FALSE;
    ++s_pThis->m_writes;
    DWORD k = n;
    if (s_pThis->m_writes == s_pThis->m_failWriteAt) {
        // A short count of 0 means the write fails outright. With 3, a write of 10 bytes stores 3
        // and still returns TRUE.
        if (s_pThis->m_shortBytes == 0) return FALSE;
        k = std::min(n, s_pThis->m_shortBytes);
    }
    std::vector<BYTE>& v = s_pThis->m_files[it->second.name];
    if (v.size() < it->second.pos + k) v.resize(it->second.pos + k);
    memcpy(v.data() + it->second.pos, p, k);
    it->second.pos += k;
    *pdw = k;
    return TRUE;
}

DWORD FakeFiles::Seek(HANDLE h, LONG l, DWORD m) {
    auto it = s_pThis->m_handles.find(h);
    if (it == s_pThis->m_handles.end()) return INVALID_SET_FILE_POINTER;
    int64_t base = m == FILE_BEGIN     ? 0
                   : m == FILE_CURRENT ? it->second.pos
                                       : static_cast<int64_t>(s_pThis->m_files[it->second.name].size());
    // Worked out in 64 bits so a target before the start shows as negative and does not wrap.
    int64_t pos = base + l;
    if (pos < 0) return INVALID_SET_FILE_POINTER;
    it->second.pos = static_cast<DWORD>(pos);
    return it->second.pos;
}

int FakeFiles::ReadOv(HANDLE h, void* p, DWORD n, OVERLAPPED* pov, DWORD* pdw, DWORD* pdwErr) {
    *pdw = 0;
    *pdwErr = 0;
    // 1 means no failure is waiting. A requested one is used once and then cleared.
    if (s_pThis->m_ovFail != 1) {
        int how = s_pThis->m_ovFail;
        *pdwErr = s_pThis->m_ovError;
        s_pThis->m_ovFail = 1;
        return how;
    }
    // Reads at the caller's offset and leaves the handle's position alone.
    return s_pThis->ReadAt(h, pov->Offset, p, n, pdw) ? 1 : 0;
}

HANDLE FakeFiles::OpenExisting(const char* szPath, bool bWrite) {
    if (!s_pThis->Exists(szPath)) return nullptr;
    ++s_pThis->nOpens;
    if (bWrite) ++s_pThis->nWriteOpens;
    return s_pThis->Open(szPath, !bWrite);
}

void FakeFiles::Close(HANDLE h) {
    ++s_pThis->nCloses;
    s_pThis->m_handles.erase(h);
}
