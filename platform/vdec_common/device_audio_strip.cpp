#include "platform/vdec_common/device_audio_strip.h"

#include <cstddef>

namespace qdxvdec {

namespace {

DWORD Le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

// Layout of one kind of sound record: the byte behind 00 00 01 that opens it, the tags it may
// carry, where the little-endian sound length lies behind the tag and how long the record is
// with its tag.
struct RecordForm {
    bool (*IsUnitHeader)(BYTE b);
    bool (*IsSoundTag)(unsigned tag);
    size_t nLengthAt;
    size_t nRecordLen;
};

bool Mpeg4UserData(BYTE b) {
    return b == 0xB2;
}
bool Mpeg4SoundTag(unsigned tag) {
    return tag == 0x0F06 || tag == 0x0F09;
}
bool H264Private(BYTE b) {
    return b == 0x1E || b == 0x1F;
}
bool H264SoundTag(unsigned tag) {
    return tag == 0x0F06;
}

bool Strip(const BYTE* p, DWORD dwLen, const RecordForm& form, std::vector<BYTE>& out) {
    const size_t n = dwLen;
    bool bFound = false;
    size_t copied = 0;  // bytes of p before this offset are already dealt with
    size_t i = 0;
    while (i + 4 <= n) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || !form.IsUnitHeader(p[i + 3])) {
            ++i;
            continue;
        }
        const size_t tagAt = i + 4;
        if (tagAt + form.nRecordLen > n) break;
        const unsigned tag = (static_cast<unsigned>(p[tagAt]) << 8) | p[tagAt + 1];
        if (!form.IsSoundTag(tag)) {
            i = tagAt;
            continue;
        }
        const DWORD soundLen = Le32(p + tagAt + form.nLengthAt);
        const size_t recordEnd = tagAt + form.nRecordLen;
        const size_t end = soundLen > n - recordEnd ? n : recordEnd + soundLen;
        if (!bFound) {
            out.clear();
            out.reserve(n);
            bFound = true;
        }
        out.insert(out.end(), p + copied, p + i);
        copied = end;
        i = end;
    }
    if (!bFound) return false;
    out.insert(out.end(), p + copied, p + n);
    return true;
}

}  // namespace

bool StripMpeg4DeviceAudio(const BYTE* pData, DWORD dwLen, std::vector<BYTE>& out) {
    // Behind the tag: u32 sound length, u32 seconds, u32 microseconds (14 bytes with the tag).
    static constexpr RecordForm kForm{Mpeg4UserData, Mpeg4SoundTag, 2, 14};
    return Strip(pData, dwLen, kForm, out);
}

bool StripH264DeviceAudio(const BYTE* pData, DWORD dwLen, std::vector<BYTE>& out) {
    // Behind the tag: one byte not used here, u32 sound length, u32 seconds, u32 microseconds
    // (15 bytes with the tag).
    static constexpr RecordForm kForm{H264Private, H264SoundTag, 3, 15};
    return Strip(pData, dwLen, kForm, out);
}

}  // namespace qdxvdec
