// The packet-length, JPEG, MPEG-4 and user-data probes: hand-built layouts for the rules and the
// edges, and frames made by libjpeg-turbo and libavcodec's MPEG-4 encoder for the sizes and
// frame types, which must agree with what the encoders were asked to make.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <string>
#include <vector>

#include "readers/brid_probe.h"
#include "readers/jpeg_info.h"
#include "readers/mpeg4_info.h"
#include "readers/mpeg4_user_data.h"
#include "readers/stream_probe.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;

// The packet is built first and its head bytes are then overwritten, so each expected value comes
// from bits set here and not from the builder's own arithmetic.
TEST(QDXBridGetFrameLen, PacketLengthFromBytes24To26) {
    Bytes v = qdxtest::BridVideoPacket(Bytes(100, 0x11), 0);
    v[24] = 0x00;
    // 0x22 is 0010 0010. With bit 3 left out, its upper four and lower three bits join to 0010010,
    // which is 0x12, and byte 26 adds 0x34 below it: 0x1234.
    v[25] = 0x22;
    v[26] = 0x34;
    // Only 15 bits count below byte 21's lowest bit, so the 1 here weighs 1 << 15 and not 1 << 16.
    // Byte 23 adds its 5 at the bottom.
    v[21] = 0x01;
    v[22] = 0x00;
    v[23] = 0x05;
    DWORD dwLen = 0, dwSecond = 0;
    // 9 is neither of the expected kinds, so the later check for 0 shows that the probe wrote the
    // output.
    BYTE bKind = 9;
    ASSERT_EQ(QDXBrid_GetFrameLen(v.data(), static_cast<DWORD>(v.size()), &dwLen, &dwSecond, &bKind), 1);
    EXPECT_EQ(dwLen, 0x1234u);
    EXPECT_EQ(dwSecond, (1u << 15) | 5u);
    EXPECT_EQ(bKind, 0);
    // The marker bits (bit 7 of byte 24, bit 3 of byte 25) take no part.
    v[24] |= 0x80;
    v[25] |= 0x08;
    // The second value and the kind are optional outputs: null for both still gives the length.
    ASSERT_EQ(QDXBrid_GetFrameLen(v.data(), static_cast<DWORD>(v.size()), &dwLen, nullptr, nullptr), 1);
    EXPECT_EQ(dwLen, 0x1234u);
    // The largest length the fields can carry.
    v[24] = 0xFF;
    v[25] = 0xFF;
    v[26] = 0xFF;
    ASSERT_EQ(QDXBrid_GetFrameLen(v.data(), static_cast<DWORD>(v.size()), &dwLen, nullptr, nullptr), 1);
    // Seven bits of byte 24, seven of byte 25 and eight of byte 26 make 22, so all ones give
    // 0x3FFFFF, although both marker bits are set as well.
    EXPECT_EQ(dwLen, (1u << 22) - 1);
}

TEST(QDXBridGetFrameLen, KindsStartsAndShortBuffers) {
    // A packet without payload, to be cut for the 26-byte case. The last length byte is at index
    // 26, so at least 27 bytes must be held.
    const Bytes head = qdxtest::BridVideoPacket({}, 0);
    struct Case {
        const char* szName;
        Bytes buf;
        int nResult;
        BYTE bKind;
    } cases[] = {
        {"audio", qdxtest::BridAudioPacket(Bytes(10, 1), 0), 1, 1},
        {"video Dx", qdxtest::BridVideoPacket(Bytes(10, 1), 0, false, 0, 0xD3), 1, 0},
        {"system header before a video start",
         Cat({Bytes{0, 0, 1, 0xBB, 0, 0}, qdxtest::BridVideoPacket(Bytes(10, 1), 0)}), 1, 0},
        {"not the device's start", Cat({Bytes{0, 0, 1, 0xA0}, Bytes(40, 0)}), 0, 0},
        {"no video or audio start code", Cat({Bytes{0, 0, 1, 0xB3}, Bytes(40, 0x55)}), 0, 0},
        {"26 bytes: the length field is not held", Bytes(head.begin(), head.begin() + 26), 0, 0},
        {"4 bytes of a video start", Bytes{0, 0, 1, 0xE0}, 0, 0},
        {"empty", Bytes{}, 0, 0},
    };
    for (const Case& c : cases) {
        // The copy holds just the case's bytes, so its size and the length passed to the probe
        // agree.
        Bytes exact(c.buf);
        BYTE bKind = 7;
        DWORD dwLen = 0;
        EXPECT_EQ(QDXBrid_GetFrameLen(exact.data(), static_cast<DWORD>(exact.size()), &dwLen, nullptr, &bKind),
                  c.nResult)
            << c.szName;
        // The kind is compared only after a success. In the failing rows the 0 merely fills the
        // field and says nothing about the output.
        if (c.nResult == 1) {
            EXPECT_EQ(bKind, c.bKind) << c.szName;
        }
    }
}

// The sizes of baseline JPEGs from libjpeg-turbo, against its own reading of them.
TEST(QDXGetJPEGInfo, BareBaselineSizesAgreeWithLibjpeg) {
    tjhandle h = tjInitDecompress();
    // 17x9 is no multiple of the 8-pixel block: a probe that gave the size rounded up to whole
    // blocks would answer 24x16 and fail here.
    for (auto [w, h2] : {std::pair{64, 48}, {352, 288}, {720, 576}, {17, 9}}) {
        Bytes jpeg = qdxtest::EncodeJpeg(w, h2, 75);
        ASSERT_FALSE(jpeg.empty());
        int nW = 0, nH = 0, nSub = 0, nCs = 0;
        ASSERT_EQ(tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &nW, &nH, &nSub, &nCs), 0);
        WORD wW = 0, wH = 0;
        EXPECT_EQ(QDX_GetJPEGInfo(2, jpeg.data(), static_cast<DWORD>(jpeg.size()), nullptr, &wW, &wH), 1);
        EXPECT_EQ(wW, nW);
        EXPECT_EQ(wH, nH);
    }
    tjDestroy(h);
    // A progressive picture has no baseline start of frame.
    Bytes progressive = qdxtest::EncodeJpeg(64, 48, 75, true);
    WORD wW = 0, wH = 0;
    EXPECT_EQ(QDX_GetJPEGInfo(2, progressive.data(), static_cast<DWORD>(progressive.size()), nullptr, &wW, &wH), 0);
}

TEST(QDXGetJPEGInfo, ModesAndEdges) {
    Bytes jpeg = qdxtest::EncodeJpeg(160, 120, 50);
    WORD wW = 0, wH = 0;
    DWORD dwTime = 0;
    // Mode 2 without size outputs asks nothing of the bytes.
    EXPECT_EQ(QDX_GetJPEGInfo(2, jpeg.data(), 1, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(QDX_GetJPEGInfo(2, jpeg.data(), 4, nullptr, &wW, &wH), 0) << "fewer than 5 bytes";
    // Behind the wrong first marker (D9 in place of D8) stands a complete start of frame with
    // height 10 and width 20, so the refusal can only come from the missing start of image.
    Bytes notJpeg = {0xFF, 0xD9, 0xFF, 0xC0, 0, 17, 8, 0, 10, 0, 20};
    EXPECT_EQ(QDX_GetJPEGInfo(2, notJpeg.data(), static_cast<DWORD>(notJpeg.size()), nullptr, &wW, &wH), 0);
    // A start of frame cut by the length.
    Bytes cut = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 10, 0};
    // The ten bytes hold the height and the high byte of the width, but not its low byte. A size
    // that is only partly there must not be reported.
    EXPECT_EQ(QDX_GetJPEGInfo(2, cut.data(), static_cast<DWORD>(cut.size()), nullptr, &wW, &wH), 0);
    // The picture and the outputs are the ones mode 2 can serve, so the mode number alone causes
    // the 0.
    EXPECT_EQ(QDX_GetJPEGInfo(3, jpeg.data(), static_cast<DWORD>(jpeg.size()), nullptr, &wW, &wH), 0);

    // Mode 1: a picture in a device packet behind a head of 32 or 104 bytes.
    for (bool bLong : {false, true}) {
        Bytes packet = qdxtest::BridVideoPacket(jpeg, 900000, bLong, 0, 0xD0);
        // The outputs are cleared for each head length, or the values of the first pass could hide
        // a failure in the second.
        wW = wH = 0;
        dwTime = 0;
        EXPECT_EQ(QDX_GetJPEGInfo(1, packet.data(), static_cast<DWORD>(packet.size()), &dwTime, &wW, &wH), 1);
        EXPECT_EQ(dwTime, 900000u);
        EXPECT_EQ(wW, 160);
        EXPECT_EQ(wH, 120);
        dwTime = 0;
        // 20 bytes end inside even the shorter head. With no size outputs the picture is not
        // needed, and the time lies early enough to be read.
        EXPECT_EQ(QDX_GetJPEGInfo(1, packet.data(), 20, &dwTime, nullptr, nullptr), 1) << "the time alone";
        EXPECT_EQ(dwTime, 900000u);
    }
    // Only the time is asked for, so the lack of a size cannot be the reason for the 0; the start
    // code's last byte is.
    Bytes e0 = qdxtest::BridVideoPacket(jpeg, 5, false, 0, 0xE0);
    EXPECT_EQ(QDX_GetJPEGInfo(1, e0.data(), static_cast<DWORD>(e0.size()), &dwTime, nullptr, nullptr), 0)
        << "mode 1 takes D0-DF packets only";
    // The head is whole, but the size outputs demand a picture, and nothing follows the head to
    // take it from.
    Bytes headOnly = qdxtest::BridVideoPacket({}, 5, false, 0, 0xD0);
    EXPECT_EQ(QDX_GetJPEGInfo(1, headOnly.data(), static_cast<DWORD>(headOnly.size()), &dwTime, &wW, &wH), 0)
        << "no picture behind the head";
}

// The parameter is the width and height of the encoded pictures.
class Mpeg4Frames : public ::testing::TestWithParam<std::pair<int, int>> {};

// The sizes and frame types of the encoder's own frames, with and without the headers a device
// leaves out.
TEST_P(Mpeg4Frames, SizeAndTypeOfEncoderFrames) {
    auto [w, h] = GetParam();
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("mpeg4", w, h, 8, 4, &err);
    ASSERT_EQ(frames.size(), 8u) << err;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const Bytes& b : {frames[i].bytes, qdxtest::DeviceMpeg4Frame(frames[i].bytes)}) {
            // The sizes start at 0 in each pass, so the 0 expected for a frame that is no key
            // frame means that no size was reported for it.
            WORD wW = 0, wH = 0;
            BYTE bType = 0, bVideo = 0;
            ASSERT_EQ(QDX_GetMP4Info(b.data(), static_cast<DWORD>(b.size()), &wW, &wH, &bType, &bVideo), 1) << i;
            EXPECT_EQ(bVideo, 1);
            EXPECT_EQ(bType, frames[i].bKey ? 1 : 2) << i;
            EXPECT_EQ(wW, frames[i].bKey ? w : 0) << "only a frame with its video object header carries the size";
            EXPECT_EQ(wH, frames[i].bKey ? h : 0);
        }
    }
    // Without a frame-type output the probe ends at the video object start, so a frame without
    // a visual object sequence header still gives its size.
    Bytes key = qdxtest::DeviceMpeg4Frame(frames[0].bytes);
    WORD wW = 0, wH = 0;
    EXPECT_EQ(QDX_GetMP4Info(key.data(), static_cast<DWORD>(key.size()), &wW, &wH, nullptr, nullptr), 1);
    EXPECT_EQ(wW, w);
    EXPECT_EQ(wH, h);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4Frames, ::testing::Values(std::pair{176, 144}, std::pair{352, 288}));

// The byte behind B6 carries the frame type in its top two bits; 0x40 has 01 there, a predicted
// frame. That byte must be held, so a buffer ending at B6 fails. The layer row has a full plane
// behind the 0x20 start and still gives 0, so the refused start ends the search.
TEST(QDXGetMP4Info, StartTestAndCutFrames) {
    struct Case {
        const char* szName;
        Bytes buf;
        int nResult;
    } cases[] = {
        {"plane right at the start", {0, 0, 1, 0xB6, 0x40}, 1},
        {"plane byte cut off", {0, 0, 1, 0xB3, 0, 0, 1, 0xB6}, 0},
        {"video object needs more than 4 bytes", {0, 0, 1, 0x00}, 0},
        {"layer start refused", {0, 0, 1, 0x20, 0, 0, 1, 0xB6, 0}, 0},
        {"no plane", {0, 0, 1, 0xB0, 1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        Bytes exact(c.buf);
        // Asking for the frame type makes the probe look for a plane; without this output it could
        // stop at a video object start.
        BYTE bType = 0;
        EXPECT_EQ(QDX_GetMP4Info(exact.data(), static_cast<DWORD>(exact.size()), nullptr, nullptr, &bType, nullptr),
                  c.nResult)
            << c.szName;
    }
}

TEST(GetMpeg4UserDataInfo, VideoAudioAndTimeRecords) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("mpeg4", 176, 144, 2, 25, &err);
    ASSERT_EQ(frames.size(), 2u) << err;
    const Bytes key = qdxtest::DeviceMpeg4Frame(frames[0].bytes);

    // A picture behind its time record: 2009-05-05 06:27:05.250 UTC.
    Bytes video = qdxtest::FjelVideoPacket(key, 1241504825u, 250999u);
    WORD wW = 0, wH = 0;
    BYTE bType = 0, bVideo = 9;
    DWORD dwAudio = 0, dwMs = 0;
    SYSTEMTIME st{};
    // 5 May 2009 was a Tuesday, which is day 2. The wrong value 6 therefore shows whether the
    // probe touches the field.
    st.wDayOfWeek = 6;
    DWORD r = GetMpeg4UserDataInfo(video.data(), static_cast<DWORD>(video.size()), &wW, &wH, &bType, &dwAudio, &bVideo,
                                   &st, &dwMs);
    // The expected offset is found by a plain search for the first 00 00 01 B6, independent of the
    // probe. nB6 is the index of the B6 byte itself.
    size_t nB6 = 0;
    for (size_t i = 0; i + 3 < video.size(); ++i)
        if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0xB6) {
            nB6 = i + 3;
            break;
        }
    EXPECT_EQ(r, nB6 + 1) << "the offset behind the plane's B6 byte";
    EXPECT_EQ(wW, 176);
    EXPECT_EQ(wH, 144);
    EXPECT_EQ(bType, 1);
    EXPECT_EQ(bVideo, 1);
    // A picture has no sound length, and all ones mark that.
    EXPECT_EQ(dwAudio, 0xFFFFFFFFu);
    EXPECT_EQ(st.wYear, 2009);
    EXPECT_EQ(st.wMonth, 5);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wHour, 6);
    EXPECT_EQ(st.wMinute, 27);
    EXPECT_EQ(st.wSecond, 5);
    // The record holds 250999 microseconds; the rest below a millisecond is dropped, not rounded
    // up to 251.
    EXPECT_EQ(st.wMilliseconds, 250);
    EXPECT_EQ(st.wDayOfWeek, 6) << "left alone";
    // The milliseconds do not fit 32 bits: 43136825 seconds give 43136825250, which wraps to
    // 187152290. The expectation uses unsigned arithmetic so that it wraps in the same way.
    EXPECT_EQ(dwMs, (1241504825u - 1198368000u) * 1000u + 250u);

    // Audio: the offset of the sound is 14 bytes behind the tag.
    for (WORD wTag : {WORD{0x0F06}, WORD{0x0F09}}) {
        Bytes audio = qdxtest::FjelAudioPacket(Bytes(320, 0x7F), 1198368010u, 0, wTag);
        bVideo = 9;
        r = GetMpeg4UserDataInfo(audio.data(), static_cast<DWORD>(audio.size()), &wW, &wH, &bType, &dwAudio, &bVideo,
                                 &st, &dwMs);
        // The tag stands at offset 4, and 4 + 14 is 18.
        EXPECT_EQ(r, 18u);
        EXPECT_EQ(bVideo, 0);
        EXPECT_EQ(dwAudio, 320u);
        // The record's second is 1198368010, ten seconds after the base 1198368000 that the
        // millisecond count starts from.
        EXPECT_EQ(dwMs, 10000u);
        // Cut one byte short of the record: not found.
        EXPECT_EQ(GetMpeg4UserDataInfo(audio.data(), 17, &wW, &wH, &bType, &dwAudio, &bVideo, &st, &dwMs), 0u);
    }
}

TEST(GetMpeg4UserDataInfo, VideoObjectStartOnlyFrom1024Bytes) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("mpeg4", 176, 144, 1, 25, &err);
    ASSERT_EQ(frames.size(), 1u) << err;
    Bytes key = qdxtest::DeviceMpeg4Frame(frames[0].bytes);
    // The frame must reach the 1024-byte limit, or the call with its full size would fail for the
    // same reason as the one with 900.
    ASSERT_GE(key.size(), 1024u);
    WORD wW = 0, wH = 0;
    BYTE bType = 0, bVideo = 0;
    DWORD dwAudio = 0, dwMs = 0;
    SYSTEMTIME st{};
    EXPECT_EQ(GetMpeg4UserDataInfo(key.data(), 900, &wW, &wH, &bType, &dwAudio, &bVideo, &st, &dwMs), 0u);
    EXPECT_GT(GetMpeg4UserDataInfo(key.data(), static_cast<DWORD>(key.size()), &wW, &wH, &bType, &dwAudio, &bVideo, &st,
                                   &dwMs),
              0u);
    EXPECT_EQ(wW, 176);
    // Without a frame-type output the video object start is the result.
    EXPECT_EQ(GetMpeg4UserDataInfo(key.data(), static_cast<DWORD>(key.size()), &wW, &wH, nullptr, &dwAudio, &bVideo,
                                   &st, &dwMs),
              3u);
}

// Every probe over every cut of a packet: nothing is read beyond the cut (each copy has its own
// exact size for the address checker).
TEST(StreamProbes, StayWithinEveryCut) {
    std::string err;
    std::vector<qdxtest::EncodedFrame> frames = qdxtest::EncodeFrames("mpeg4", 176, 144, 1, 25, &err);
    ASSERT_EQ(frames.size(), 1u) << err;
    Bytes key(qdxtest::DeviceMpeg4Frame(frames[0].bytes));
    // 80 bytes keep the frame's beginning, where the headers are, and keep the number of cuts
    // small.
    key.resize(80);
    const Bytes samples[] = {
        qdxtest::BridVideoPacket(key, 1234, true, 0, 0xD1),
        qdxtest::FjelVideoPacket(key, 1198368001u, 0),
        qdxtest::FjelAudioPacket(Bytes(8, 1), 1198368001u, 0),
        qdxtest::BridVideoPacket(qdxtest::EncodeJpeg(16, 16, 50), 1234, false, 0, 0xD1),
    };
    for (const Bytes& whole : samples) {
        // Both ends count: n = 0 gives an empty buffer and n = whole.size() the uncut packet.
        for (size_t n = 0; n <= whole.size(); ++n) {
            Bytes cut(whole.begin(), whole.begin() + n);
            const DWORD dwN = static_cast<DWORD>(n);
            DWORD a = 0, b = 0, ms = 0;
            WORD w = 0, h = 0;
            BYTE k = 0, t = 0, v = 0;
            SYSTEMTIME st{};
            // The results are ignored on purpose, since many cuts are rightly refused; this test
            // is about which bytes are read.
            QDXBrid_GetFrameLen(cut.data(), dwN, &a, &b, &k);
            QDX_GetJPEGInfo(1, cut.data(), dwN, &a, &w, &h);
            // Mode 2 expects a bare picture, so the 32-byte head is skipped, which puts the last
            // sample's JPEG at the front. Cuts of up to 32 bytes are passed whole, as dwN - 32
            // would wrap below 32; a cut of 33 passes one byte.
            QDX_GetJPEGInfo(2, cut.data() + (n > 32 ? 32 : 0), n > 32 ? dwN - 32 : dwN, &a, &w, &h);
            QDX_GetMP4Info(cut.data(), dwN, &w, &h, &t, &v);
            GetMpeg4UserDataInfo(cut.data(), dwN, &w, &h, &t, &a, &v, &st, &ms);
        }
    }
}

}  // namespace
