// Damaged media files for the repair tests, put together byte by byte from the file layouts
// (never through the writer or readers under test), their files on disk, the index records
// read back raw, and the host's notifications as the repair sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "record/repair_run.h"
#include "tests/record/layout_bytes.h"

namespace repair_test {

inline uint32_t Le32(const std::vector<BYTE>& v, size_t o) {
    return v[o] | (v[o + 1] << 8) | (v[o + 2] << 16) | (static_cast<uint32_t>(v[o + 3]) << 24);
}
inline unsigned Le16(const std::vector<BYTE>& v, size_t o) {
    return v[o] | (v[o + 1] << 8);
}

// An audio packet: flags 0xE0000193, header 27 bytes.
inline Bytes AudioPacket(DWORD dwFrameNo, const std::vector<BYTE>& payload, BYTE bCodec, DWORD dwStamp = 0) {
    Bytes b;
    b.u32(0xE0000193).u32(dwFrameNo).u32(static_cast<uint32_t>(payload.size())).u32(dwStamp).u8(bCodec).u32(0);
    b.u16(0x4156).u16(27).sum16(0).u16(0xFFFF).raw(payload);
    return b;
}

// A video packet with a sub-channel byte (bit 5): flags 0xE00005BF, header 33 bytes.
inline Bytes SubChannelPacket(DWORD dwFrameNo, const std::vector<BYTE>& payload, BYTE bSub, DWORD dwStamp = 0) {
    Bytes b;
    b.u32(0xE00005BF).u32(dwFrameNo).u32(static_cast<uint32_t>(payload.size())).u16(352).u16(288).u32(dwStamp);
    b.u8(bSub).u8(2).u32(0).u8(10).u16(0x4156).u16(33).sum16(0).u16(0xFFFF).raw(payload);
    return b;
}

// A filler packet of dwTotal bytes.
inline Bytes Filler(DWORD dwTotal) {
    Bytes b;
    b.u32(0xE0000002).u32(dwTotal - 16).u16(0x5641).u16(14).sum16(0).u16(0xFFFF).zeros(dwTotal - 16);
    return b;
}

// A JPEG-like payload: the start of image the scan looks for, then filler bytes.
inline std::vector<BYTE> JpegPayload(size_t n, BYTE bFill = 0x42) {
    std::vector<BYTE> v(n, bFill);
    v[0] = 0xFF;
    v[1] = 0xD8;
    return v;
}

// Bytes that hold no start code of any family.
inline std::vector<BYTE> Garbage(size_t n) {
    return std::vector<BYTE>(n, 0x11);
}

// The head with its end mark: 80 bytes, 82 with the mark; optionally the wrap and mask items.
inline Bytes Head(const char* szModel = "GEN", DWORD dwOptionFlags = 0, DWORD dwIndexCount = 0) {
    WORD wHeaderLen = 80;
    if (dwOptionFlags & 2) wHeaderLen += 8;
    if (dwOptionFlags & 4) wHeaderLen += 4;
    Bytes b = MainHead(wHeaderLen, dwIndexCount, dwOptionFlags, 0, szModel);
    if (dwOptionFlags & 2) b.u32(0xFFFFFFFF).u32(0);
    if (dwOptionFlags & 4) b.u32(0);
    b.u16(0xFFFF);
    return b;
}

struct IndexRec {
    uint32_t dwSegmentNo, dwFrameNo, dwOffset, dwKind;
    SYSTEMTIME st;
    BYTE bAlarm, bMotion, bSubChannel, bReserved;
};

inline std::string WorkPath(const std::string& strName) {
    std::string d = std::string(QDX_BINARY_DIR) + "/tests/record/repair_work";
    std::filesystem::create_directories(d);
    return d + "/" + strName;
}

inline void WriteBytes(const std::string& strPath, const std::vector<BYTE>& v) {
    std::ofstream(strPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

inline std::vector<BYTE> ReadBytes(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<IndexRec> ReadIndex(const std::string& strPath) {
    std::vector<BYTE> v = ReadBytes(strPath);
    EXPECT_EQ(v.size() % 36, 0u) << strPath;
    std::vector<IndexRec> recs;
    for (size_t o = 0; o + 36 <= v.size(); o += 36) {
        IndexRec r{};
        r.dwSegmentNo = Le32(v, o);
        r.dwFrameNo = Le32(v, o + 4);
        r.dwOffset = Le32(v, o + 8);
        r.dwKind = Le32(v, o + 12);
        WORD* pw = &r.st.wYear;
        for (int i = 0; i < 8; ++i) pw[i] = static_cast<WORD>(Le16(v, o + 16 + 2 * i));
        r.bAlarm = v[o + 32];
        r.bMotion = v[o + 33];
        r.bSubChannel = v[o + 34];
        r.bReserved = v[o + 35];
        recs.push_back(r);
    }
    return recs;
}

// The frame number field of a writer-layout packet (flags, then dwFrameNo) and whether its
// checksum covers the header as it now stands.
inline uint32_t FrameNoAt(const std::vector<BYTE>& v, size_t o) {
    return Le32(v, o + 4);
}
inline bool ChecksumHolds(const std::vector<BYTE>& v, size_t o) {
    // The header length from the flag word: every field present, then magic, length, checksum.
    static const unsigned kWidths[14] = {4, 4, 2, 2, 4, 1, 1, 1, 4, 8, 1, 1, 1, 4};
    uint32_t dwFlags = Le32(v, o);
    unsigned n = 4;
    for (int b = 0; b < 14; ++b)
        if (dwFlags >> b & 1) n += kWidths[b];
    n += 6;  // magic, header length, checksum
    unsigned uSum = 0;
    for (unsigned i = 0; i < n - 2; ++i) uSum += v[o + i];
    return Le16(v, o + n - 2) == (uSum & 0xFFFF) && Le16(v, o + n) == 0xFFFF;
}

// Notifications the repair sends, in order.
struct Notice {
    int32_t nChannel;
    int32_t nCode;
    std::string strText;
};
class NoticeSink {
public:
    // The host's event callback and user value that lead here.
    QDX_REPAIR_NOTIFY Callback() const { return &NoticeSink::OnEvent; }
    uintptr_t UserValue() { return reinterpret_cast<uintptr_t>(this); }
    std::vector<Notice> Notices() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    std::vector<int> Percents() {
        std::vector<int> v;
        for (const Notice& n : Notices()) {
            size_t p = n.strText.find("Repair.Percent=");
            if (p != std::string::npos) v.push_back(atoi(n.strText.c_str() + p + 15));
        }
        return v;
    }
    bool SawError() {
        for (const Notice& n : Notices())
            if (n.strText == "Status=error\n") return true;
        return false;
    }
    // Called on the notification's thread; a test may hook it.
    std::function<void(const Notice&)> onNotice;

private:
    static void OnEvent(int32_t nChannel, int32_t nCode, const char* szText, uintptr_t uUser) {
        auto* self = reinterpret_cast<NoticeSink*>(uUser);
        Notice n{nChannel, nCode, szText ? szText : ""};
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_notices.push_back(n);
        }
        if (self->onNotice) self->onNotice(n);
    }
    std::mutex m_lock;
    std::vector<Notice> m_notices;
};

// The run on this thread, as the repair job's thread runs it: the run's result, or 0 when the
// path is refused.
inline int RepairHere(DWORD dwChannel, const std::string& strPath, NoticeSink* pSink = nullptr) {
    QDX_REPAIR_RUN run;
    if (SetRepairTarget(run, dwChannel, strPath.c_str()) != 1) return 0;
    if (pSink != nullptr) {
        run.pfnNotify = pSink->Callback();
        run.UserValue = pSink->UserValue();
    }
    return RunRepair(run);
}

}  // namespace repair_test
