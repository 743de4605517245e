#include "tools/qdxdevsim/stream_layouts.h"

#include <algorithm>

namespace qdxdevsim {

namespace {
void PutLe16(std::vector<uint8_t>* p, uint32_t v) {
    p->push_back(static_cast<uint8_t>(v));
    p->push_back(static_cast<uint8_t>(v >> 8));
}
void PutLe32(std::vector<uint8_t>* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBe16(std::vector<uint8_t>* p, uint32_t v) {
    p->push_back(static_cast<uint8_t>(v >> 8));
    p->push_back(static_cast<uint8_t>(v));
}
void PutBe32(std::vector<uint8_t>* p, uint32_t v) {
    for (int i = 3; i >= 0; --i) p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Seconds(const DeviceFrame& f) {
    return static_cast<uint32_t>(f.llTimeMs / 1000);
}
uint32_t Microseconds(const DeviceFrame& f) {
    return static_cast<uint32_t>(f.llTimeMs % 1000) * 1000;
}
// The frame-type word: bits 6-0 the frame option (2 unless the recording marked it 1), bits
// 14-8 the frame kind 0.
uint32_t FrameTypeWord(const DeviceFrame& f) {
    return f.bFrameOption == 1 ? 1 : 2;
}

// A 33-bit time in the MPEG-2 PES form: a 4-bit prefix, the bits with marker bits between.
void PutPesTime(uint8_t* p, uint8_t bPrefix, uint64_t t) {
    p[0] = static_cast<uint8_t>((bPrefix << 4) | (((t >> 30) & 0x07) << 1) | 1);
    p[1] = static_cast<uint8_t>(t >> 22);
    p[2] = static_cast<uint8_t>((((t >> 15) & 0x7F) << 1) | 1);
    p[3] = static_cast<uint8_t>(t >> 7);
    p[4] = static_cast<uint8_t>(((t & 0x7F) << 1) | 1);
}

// A packet length in the device's 22-bit form with its two marker bits.
void PutLength22(uint8_t* p, uint32_t dwLen) {
    p[0] = static_cast<uint8_t>(0x80 | ((dwLen >> 15) & 0x7F));
    p[1] = static_cast<uint8_t>((((dwLen >> 11) & 0x0F) << 4) | 0x08 | ((dwLen >> 8) & 0x07));
    p[2] = static_cast<uint8_t>(dwLen);
}

// The first 32 bytes of a program-stream packet: start code, PES flags and times, lengths and
// the packed date (year - 2000 in six bits, bit 4 of byte 27 adding 128).
void PutBridHead(uint8_t* p, uint8_t bStreamId, uint32_t dwLen, const DeviceFrame& f, size_t nHead, bool bDts) {
    std::fill(p, p + 32, uint8_t{0});
    p[2] = 0x01;
    p[3] = bStreamId;
    if (dwLen >= 6 && dwLen - 6 <= 0xFFFF) {
        p[4] = static_cast<uint8_t>((dwLen - 6) >> 8);
        p[5] = static_cast<uint8_t>(dwLen - 6);
    }
    p[6] = 0x80;
    p[7] = bDts ? 0xC0 : 0x80;
    p[8] = static_cast<uint8_t>(nHead - 9);
    const uint64_t t = (static_cast<uint64_t>(f.dwStamp) * 90) & ((uint64_t{1} << 33) - 1);
    if (bDts) {
        // The presentation time lies 40 ms later, so a reader that takes it instead of the
        // decoding time is seen to.
        PutPesTime(p + 9, 3, (t + 3600) & ((uint64_t{1} << 33) - 1));
        PutPesTime(p + 14, 1, t);
    } else {
        PutPesTime(p + 9, 2, t);
    }
    p[20] = nHead == 104 ? 0x53 : 0x00;
    PutLength22(p + 21, dwLen);
    PutLength22(p + 24, dwLen);
    const TimeFields tf = SplitDeviceTime(f.llTimeMs);
    const uint32_t dwYear = static_cast<uint32_t>(tf.nYear - 2000);
    const uint32_t v = ((dwYear & 0x3F) << 26) | (static_cast<uint32_t>(tf.nMonth) << 22) |
                       (static_cast<uint32_t>(tf.nDay) << 17) | (static_cast<uint32_t>(tf.nHour) << 12) |
                       (static_cast<uint32_t>(tf.nMinute) << 6) | static_cast<uint32_t>(tf.nSecond);
    p[27] = static_cast<uint8_t>(((dwYear >> 7) & 1) << 4);
    p[28] = static_cast<uint8_t>(v >> 24);
    p[29] = static_cast<uint8_t>(v >> 16);
    p[30] = static_cast<uint8_t>(v >> 8);
    p[31] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> BridPacket(const DeviceFrame& f, const LayoutOptions& opt) {
    if (!f.bVideo) {
        // A sound packet has no head of its own: the frame is the packet, and its first 32
        // bytes (the codec's prefix, which the decoder skips) carry the packet fields.
        std::vector<uint8_t> out = f.bytes;
        PutBridHead(out.data(), 0xC0, static_cast<uint32_t>(out.size()), f, 32, opt.bPesDts);
        return out;
    }
    const size_t nHead = opt.nBridHead == 104 ? 104 : 32;
    std::vector<uint8_t> out(nHead, 0);
    PutBridHead(out.data(), 0xE0, static_cast<uint32_t>(nHead + f.bytes.size()), f, nHead, opt.bPesDts);
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

std::vector<uint8_t> FjelPacket(const DeviceFrame& f) {
    std::vector<uint8_t> out = {0, 0, 1, 0xB2, 0x0F};
    if (f.bVideo) {
        out.push_back(0x01);
    } else {
        out.push_back(f.bCodec == 9 ? 0x09 : 0x06);
        PutLe32(&out, static_cast<uint32_t>(f.bytes.size()));
    }
    PutLe32(&out, Seconds(f));
    PutLe32(&out, Microseconds(f));
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

std::vector<uint8_t> GormPacket(const DeviceFrame& f) {
    std::vector<uint8_t> out = {
        0, 0, 0, 1, static_cast<uint8_t>(f.bVideo ? 0x1F : 0x1E), 0x0F, static_cast<uint8_t>(f.bVideo ? 0x07 : 0x06),
        0};
    if (f.bVideo) {
        PutLe16(&out, FrameTypeWord(f));
        PutLe16(&out, 0);
    } else {
        PutLe32(&out, static_cast<uint32_t>(f.bytes.size()));
    }
    PutLe32(&out, Seconds(f));
    PutLe32(&out, Microseconds(f));
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

void PutRecordHead(std::vector<uint8_t>* p, uint16_t wTag, size_t nBody) {
    p->push_back(0xFF);
    p->push_back(0xFE);
    PutBe16(p, static_cast<uint32_t>(nBody + 4));
    PutBe16(p, wTag);
}

std::vector<uint8_t> ExtensionPacket(const DeviceFrame& f, DwLead eLead) {
    std::vector<uint8_t> records;
    if (f.bVideo && f.bCodec == 8) {
        PutRecordHead(&records, 0x0F07, 13);
        records.push_back(0);
        PutLe16(&records, FrameTypeWord(f));
        PutLe16(&records, 0);
        PutBe32(&records, Seconds(f));
        PutBe32(&records, Microseconds(f));
    } else {
        PutRecordHead(&records, 0x0F01, 8);
        PutBe32(&records, Seconds(f));
        PutBe32(&records, Microseconds(f));
    }
    if (f.bVideo && f.wWidth && f.wHeight) {
        PutRecordHead(&records, 0x0F00, 6);
        records.push_back(0);
        PutBe16(&records, f.wWidth);
        PutBe16(&records, f.wHeight);
        records.push_back(10);
    }
    if (!f.bVideo) PutRecordHead(&records, f.bCodec == 6 ? 0x0F0C : f.bCodec == 9 ? 0x0F09 : 0x0F06, 0);
    // The lengths record comes first, so the readers' walk ends at the run's length.
    std::vector<uint8_t> out;
    if (eLead == DwLead::kNal) out = {0, 0, 0, 1, 0x1F};
    if (eLead == DwLead::kUserData) out = {0, 0, 1, 0xB2};
    PutRecordHead(&out, 0x0F0B, 6);
    PutBe16(&out, static_cast<uint32_t>(12 + records.size()));
    PutBe32(&out, static_cast<uint32_t>(f.bytes.size()));
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
}

bool IsBridKind(DeviceKind e) {
    return e == DeviceKind::kDw1 || e == DeviceKind::kHask;
}
}  // namespace

std::vector<uint8_t> BuildPacket(const DeviceFrame& f, const LayoutOptions& opt) {
    switch (opt.eKind) {
        case DeviceKind::kDw1:
        case DeviceKind::kHask: return BridPacket(f, opt);
        case DeviceKind::kFjel: return FjelPacket(f);
        case DeviceKind::kGorm: return GormPacket(f);
        case DeviceKind::kDw: return ExtensionPacket(f, opt.eDwLead);
    }
    return {};
}

std::vector<uint8_t> BuildTrailer(DeviceKind eKind, int nBytes) {
    if (nBytes <= 0) return {};
    std::vector<uint8_t> out;
    switch (eKind) {
        case DeviceKind::kDw1:
        case DeviceKind::kHask:
            out = {0, 0, 1, 0xBE};  // an MPEG padding stream: no reader takes it for a packet
            break;
        case DeviceKind::kFjel:
            out = {0, 0, 1, 0xB2};  // the user-data start that ends the last picture's packet
            break;
        case DeviceKind::kGorm:
            out = {0, 0, 0, 1, 0x0C};  // an H.264 filler unit: ends the last access unit's packet
            break;
        case DeviceKind::kDw: break;  // every packet carries its own length: zeros hold no packet start
    }
    const size_t n = std::max(out.size(), static_cast<size_t>(nBytes));
    out.resize(n, eKind == DeviceKind::kGorm ? 0xFF : 0x00);
    if (eKind == DeviceKind::kGorm) out.back() = 0x80;
    return out;
}

void SwapPairs(uint8_t* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

std::vector<size_t> SelectFrames(const DeviceRecording& rec, const StreamRange& range, EndMode eMode, bool bSendAudio) {
    std::vector<size_t> out;
    for (size_t i = 0; i < rec.frames.size(); ++i) {
        const DeviceFrame& f = rec.frames[i];
        if (!f.bVideo && !bSendAudio) continue;
        if (f.llTimeMs < range.llStartMs) continue;
        if (range.bHasEnd && eMode == EndMode::kRange && f.llTimeMs > range.llEndMs) continue;
        out.push_back(i);
        if (range.bHasEnd && eMode == EndMode::kCross && f.llTimeMs >= range.llEndMs) break;
    }
    return out;
}

WireStream::WireStream(const DeviceRecording& rec, std::vector<size_t> frames, const LayoutOptions& layout, bool bSwap,
                       int nHaskBlock, int nTrailer)
    : m_rec(rec),
      m_frames(std::move(frames)),
      m_layout(layout),
      m_bSwap(bSwap),
      m_nBlock(static_cast<size_t>(nHaskBlock)),
      m_nTrailer(nTrailer) {}

void WireStream::AppendEncoded(const std::vector<uint8_t>& bytes) {
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
}

bool WireStream::Flush(bool bFinal, std::vector<uint8_t>* pUnit) {
    pUnit->clear();
    if (m_pending.empty()) return false;
    size_t n = m_pending.size();
    if (m_layout.eKind == DeviceKind::kDw1) {
        n &= ~size_t{1};  // a byte waits for its pair partner in the next packet
    } else if (m_layout.eKind == DeviceKind::kHask) {
        if (n < m_nBlock && !bFinal) return false;
        n = std::min(n, m_nBlock);
    }
    if (n == 0) return false;
    std::vector<uint8_t> body(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
    if (IsBridKind(m_layout.eKind) && m_bSwap) SwapPairs(body.data(), body.size());
    if (m_layout.eKind == DeviceKind::kHask) {
        PutLe32(pUnit, static_cast<uint32_t>(body.size()));
        PutLe32(pUnit, 0);
    }
    pUnit->insert(pUnit->end(), body.begin(), body.end());
    return true;
}

bool WireStream::Next(std::vector<uint8_t>* pUnit) {
    for (;;) {
        if (Flush(m_bTrailerDone, pUnit)) return true;
        if (m_nNext < m_frames.size()) {
            AppendEncoded(BuildPacket(m_rec.frames[m_frames[m_nNext++]], m_layout));
            continue;
        }
        if (m_bTrailerDone) return false;
        m_bTrailerDone = true;
        AppendEncoded(BuildTrailer(m_layout.eKind, m_nTrailer));
        // The pairs of the byte exchange must come out whole, blocks included.
        if (IsBridKind(m_layout.eKind) && m_pending.size() % 2) m_pending.push_back(0);
    }
}

}  // namespace qdxdevsim
