// The Tarn live reader's packet heads as tables: "$" interleave heads, RTP fixed headers with
// CSRCs and an extension of device records, and the copy of decoded records into the channel
// record.
#include <gtest/gtest.h>

#include <memory>

#include "readers/extension_record.h"
#include "readers/rtp_packet.h"
#include "tests/readers/bytes.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::PutBig16;
using qdxtest::PutBig32;

// Gives each case a record of its own, so fields left by one parse can't satisfy the checks of the
// next. With bUdp 0 the bytes under test begin with a "$" head; with 1 the RTP header is at byte
// 0.
std::unique_ptr<MediaDataRec> Record(BYTE bMode, BYTE bUdp, BYTE bFormat = 0) {
    auto p = std::make_unique<MediaDataRec>();
    p->bStreamMode = bMode;
    p->bUdpTransport = bUdp;
    p->bStreamFormat = bFormat;
    return p;
}

// Writes the four bytes that precede a packet over TCP. The length counts what follows them, not
// the head itself: Interleave(0, 100) is 24 00 00 64.
Bytes Interleave(BYTE bChannel, DWORD dwLen) {
    Bytes b{'$', bChannel};
    PutBig16(b, dwLen);
    return b;
}

// An RTP fixed header: version 2, flags as given, payload type 96.
Bytes Rtp(BYTE bFirst, bool bMarker, WORD wSeq, DWORD dwTime) {
    // The marker is the top bit of byte 1 and the payload type the low seven, so 96 is sent as
    // 0x60, or 0xE0 with the marker. In byte 0, 0x80 is plain version 2; 0x82 adds two CSRCs, 0x90
    // the extension bit and 0xA0 the padding bit.
    Bytes b{bFirst, static_cast<BYTE>((bMarker ? 0x80 : 0) | 96)};
    PutBig16(b, wSeq);
    PutBig32(b, dwTime);
    // The SSRC is a fixed filler that no test checks; it brings the header to its 12 bytes.
    PutBig32(b, 0x11223344);
    return b;
}

TEST(ParseInterleaveHead, KindsSkipsAndRefusals) {
    struct Case {
        const char* szName;
        BYTE bMode;
        Bytes bytes;
        int nResult;
        BYTE bKind;
        DWORD dwLen;
    };
    // In kStreamSkip rows dwLen is the number of bytes to pass over, not a packet length: 3 up to
    // the "$", or all 4 when none is found. A refusal gives 0, while a head that is merely cut
    // gives kRtpHeadShort.
    const Case cases[] = {
        {"video only, channel 0", 0, Interleave(0, 100), 1, kStreamVideo, 100},
        {"video and audio, channel 2 is audio", 1, Interleave(2, 80), 1, kStreamAudio, 80},
        {"video and audio, channel 1 is another", 1, Interleave(1, 28), 1, kStreamOther, 28},
        {"video and audio, channel 3 is another", 1, Interleave(3, 28), 1, kStreamOther, 28},
        {"audio only, channel 0", 2, Interleave(0, 160), 1, kStreamAudio, 160},
        {"channel 6 refused", 0, Interleave(6, 10), 0, 0xAA, 0},
        {"length 0 refused", 0, Interleave(0, 0), 0, 0xAA, 0},
        {"three bytes of noise before $", 0, Cat({{1, 2, 3}, Interleave(0, 10)}), 1, kStreamSkip, 3},
        {"no $ at all", 0, {'R', 'T', 'S', 'P'}, 1, kStreamSkip, 4},
        {"head cut after $", 0, {'$', 0, 0}, kRtpHeadShort, 0xAA, 0},
    };
    for (const Case& c : cases) {
        auto r = Record(c.bMode, 0);
        // Preset to a value that none of the successful rows expect, so refused and short heads
        // are shown to leave the stream kind untouched.
        r->bFrameStream = 0xAA;
        DWORD dwLen = 0;
        EXPECT_EQ(ParseInterleaveHead(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), r.get(), &dwLen), c.nResult)
            << c.szName;
        EXPECT_EQ(r->bFrameStream, c.bKind) << c.szName;
        EXPECT_EQ(dwLen, c.dwLen) << c.szName;
    }
    // The report channel is the last one seen that is neither video nor audio.
    auto r = Record(1, 0);
    // Both heads go through the same record: the video head on channel 0 comes second and must not
    // overwrite the channel 3 remembered from the first.
    DWORD dwLen = 0;
    const Bytes rtcp = Interleave(3, 8);
    ParseInterleaveHead(rtcp.data(), 4, r.get(), &dwLen);
    const Bytes video = Interleave(0, 8);
    ParseInterleaveHead(video.data(), 4, r.get(), &dwLen);
    EXPECT_EQ(r->stLive.bOtherChannelSeen, 1);
    EXPECT_EQ(r->stLive.bOtherChannel, 3);
}

TEST(ParseRtpPacketHead, FixedHeaderCsrcsAndRefusals) {
    // Over TCP: the interleave head, then 12 bytes and two CSRCs.
    auto r = Record(0, 0);
    // The interleave length is 12 + 8 + 4 = 24, so the whole packet is 28 bytes. 0x82 announces
    // the two CSRCs, here eight zero bytes, and the payload is an MPEG-4 VOP start code. At 90
    // ticks per millisecond, 90000 becomes the 1000 ms expected below.
    const Bytes csrc = Cat({Interleave(0, 12 + 8 + 4), Rtp(0x82, true, 4660, 90000), Bytes(8, 0), {0, 0, 1, 0xB6}});
    ASSERT_EQ(ParseRtpPacketHead(csrc.data(), static_cast<DWORD>(csrc.size()), r.get(), 0), 1);
    EXPECT_EQ(r->bFrameStream, kStreamVideo);
    EXPECT_EQ(r->wReplyHeadLen, 4 + 12 + 8);
    EXPECT_EQ(r->dwReplyTotalLen, csrc.size());
    EXPECT_EQ(r->stLive.bMarker, 1);
    EXPECT_EQ(r->stLive.wSeqNo, 4660);
    EXPECT_EQ(r->stLive.bFrameStartMark, 1);
    EXPECT_EQ(r->stLive.dwFrameTimeMs, 1000u) << "no device records: the 90 kHz RTP clock";
    // Held short of the CSRCs: wait for more; a CSRC list longer than the packet: refused.
    EXPECT_EQ(ParseRtpPacketHead(csrc.data(), 20, r.get(), 0), kRtpHeadShort);
    // 0x8F announces 15 CSRCs, or 60 bytes, where the packet length leaves only 4 after the fixed
    // header. More input could not cure that, hence 0 and not kRtpHeadShort.
    const Bytes tooMany = Cat({Interleave(0, 12 + 4), Rtp(0x8F, false, 1, 0), Bytes(4, 0)});
    EXPECT_EQ(ParseRtpPacketHead(tooMany.data(), static_cast<DWORD>(tooMany.size()), r.get(), 0), 0);

    struct Case {
        const char* szName;
        Bytes bytes;
        int nResult;
    };
    const Bytes fixed = Rtp(0x80, false, 1, 0);
    // A datagram arrives whole, so a header cut at eleven bytes is refused with 0 instead of
    // asking for more. The extension row claims 9 words, 36 bytes, with none behind it. Only the
    // last row is a valid packet.
    const Case udp[] = {
        {"version 1", Cat({Rtp(0x40, false, 1, 0), {1, 2, 3, 4}}), 0},
        {"padding", Cat({Rtp(0xA0, false, 1, 0), {1, 2, 3, 4}}), 0},
        {"eleven bytes", Bytes(fixed.begin(), fixed.begin() + 11), 0},
        {"extension longer than the datagram", Cat({Rtp(0x90, false, 1, 0), {0, 0, 0, 9}}), 0},
        {"audio", Cat({Rtp(0x80, true, 9, 800), {0xFF, 0xFF}}), 1},
    };
    for (const Case& c : udp) {
        auto ru = Record(0, 1);
        EXPECT_EQ(ParseRtpPacketHead(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), ru.get(), kStreamAudio),
                  c.nResult)
            << c.szName;
    }
    auto ra = Record(0, 1);
    // Index 4 is the "audio" row, so a row added before it must move this index. Its time of 800
    // at 8 ticks per millisecond gives 100 ms.
    const Bytes audio = udp[4].bytes;
    ParseRtpPacketHead(audio.data(), static_cast<DWORD>(audio.size()), ra.get(), kStreamAudio);
    EXPECT_EQ(ra->stLive.dwFrameTimeMs, 100u) << "audio counts 8 kHz";
    EXPECT_EQ(ra->bFrameStream, kStreamAudio);
}

// A device record: FF FE, length (body + 4), tag, body.
Bytes ExtRecord(WORD wTag, const Bytes& body) {
    // The length covers itself, the tag and the body but not the FF FE mark, so a record takes
    // length + 2 bytes. An 8-byte body gives length 12 and 14 bytes in all.
    Bytes b{0xFF, 0xFE};
    PutBig16(b, static_cast<DWORD>(body.size() + 4));
    PutBig16(b, wTag);
    return Cat({b, body});
}

// An RTP packet over UDP with an extension of the given records (padded to whole words).
Bytes WithExtension(const Bytes& records, DWORD dwTime) {
    // Padding is needed because RTP counts the extension in 32-bit words: a 14-byte time record
    // grows to 16 and is announced as 4, while the 12-byte picture record needs none and is
    // announced as 3.
    Bytes ext = records;
    while (ext.size() % 4 != 0) ext.push_back(0);
    Bytes head = Rtp(0x90, true, 1, dwTime);
    Bytes profile{0x00, 0x00};
    PutBig16(profile, static_cast<DWORD>(ext.size() / 4));
    return Cat({head, profile, ext, {0, 0, 1, 0xB6, 0x00}});
}

TEST(ParseRtpPacketHead, ExtensionRecordsSetTheFrame) {
    // The date-time record times the frame; without one the RTP clock does.
    Bytes time;
    PutBig32(time, 1700000000);
    PutBig32(time, 250000);
    // The RTP time 900000 would give 10000 ms, so a result other than 10000 shows that the
    // record's time was used. 1700000000 falls in mid November 2023, which keeps the year check
    // independent of the time zone. The 5 taken off the size is the payload WithExtension appends.
    const Bytes withTime = WithExtension(ExtRecord(kExtTagDateTime, time), 900000);
    auto r = Record(0, 1);
    ASSERT_EQ(ParseRtpPacketHead(withTime.data(), static_cast<DWORD>(withTime.size()), r.get(), kStreamVideo), 1);
    EXPECT_EQ(r->stFrameTime.wYear, 2023);
    EXPECT_EQ(r->wReplyHeadLen, withTime.size() - 5);
    EXPECT_NE(r->stLive.dwFrameTimeMs, 10000u);
    // The sizes are big-endian: 0x0160 is 352 and 0x0120 is 288. The leading 2 is expected in both
    // the quality setting and the sub-stream.
    const Bytes picture = WithExtension(ExtRecord(kExtTagPicture, {2, 0x01, 0x60, 0x01, 0x20, 20}), 900000);
    auto r2 = Record(0, 1);
    ASSERT_EQ(ParseRtpPacketHead(picture.data(), static_cast<DWORD>(picture.size()), r2.get(), kStreamVideo), 1);
    EXPECT_EQ(r2->stLive.dwFrameTimeMs, 10000u);
    EXPECT_EQ(r2->wFrameWidth, 352);
    EXPECT_EQ(r2->wFrameHeight, 288);
    EXPECT_EQ(r2->bQualitySetting, 2);
    EXPECT_EQ(r2->stLive.bSubStream, 2);
}

TEST(SetRTPExInfoToRecord, QualityEventsAndChannel) {
    const struct {
        BYTE bQuality, bBefore, bAfter;
    } qualities[] = {{10, 9, 3}, {20, 9, 2}, {30, 9, 1}, {40, 9, 0}, {50, 9, 9}};
    // 9 is a setting no known code produces, so the row for code 50 shows that an unknown code
    // leaves the old setting in place.
    for (const auto& q : qualities) {
        auto r = Record(0, 1);
        RTPExState st{};
        st.bVideoQuality = q.bQuality;
        r->bQualitySetting = q.bBefore;
        SetRTPExInfoToRecord(&st, r.get());
        EXPECT_EQ(r->bQualitySetting, q.bAfter) << int(q.bQuality);
    }
    // Video loss counts only when every source of the device is lost. Channel i is the text's
    // character i.
    const struct {
        DWORD dwSources;
        const char* szLoss;
        DWORD bKept;
    } losses[] = {{1, "1", 1},
                  {1, "0", 0},
                  {4, "1111", 1},
                  {4, "1110", 0},
                  {8, "11111111", 1},
                  {8, "11110000", 0},
                  {16, "1111111111111111", 1},
                  {16, "1111111111111110", 0},
                  {2, "11", 0}};
    // The 8-source row with four ones guards against judging only the first four channels, and the
    // 16-source row ending in 0 against stopping before the last. The final row expects no event
    // for two sources, even with both characters set.
    for (const auto& l : losses) {
        auto r = Record(0, 1);
        r->dwVideoSources = l.dwSources;
        RTPExState st{};
        st.bVideoLoss = 1;
        snprintf(st.szVideoLoss, sizeof st.szVideoLoss, "%s", l.szLoss);
        SetRTPExInfoToRecord(&st, r.get());
        EXPECT_EQ(r->stLive.bVideoLossEvent, l.bKept) << l.dwSources << " " << l.szLoss;
    }
    auto r = Record(0, 1);
    // Starting from all ones shows that the mask is replaced, not merged. Channel 0 is the top
    // bit, so "0100" sets channel 1 alone: 0x8000 >> 1 = 0x4000.
    r->wMotionMask = 0xFFFF;
    RTPExState st{};
    st.bMotion = 1;
    snprintf(st.szMotion, sizeof st.szMotion, "0100");
    st.wVideoWidth = 704;  // alone: the size is kept as it was
    st.dwVideoByte10 = 7;
    st.dwFrameKindCode = 1;
    r->wFrameWidth = 352;
    SetRTPExInfoToRecord(&st, r.get());
    EXPECT_EQ(r->bMotionEvent, 1u);
    EXPECT_EQ(r->wMotionMask, 0x4000);
    EXPECT_EQ(r->wFrameWidth, 352);
    EXPECT_EQ(r->stLive.dwExtChannel, 7u);
    EXPECT_EQ(r->dwFrameOption, 1u);
}

}  // namespace
