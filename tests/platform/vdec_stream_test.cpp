// What the video pin does between frames: new picture sizes, flag bytes, and the sound records
// recorders put inside video frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/platform/vdec_test_util.h"

namespace vdectest {
namespace {

// Cuts the picture out of the larger output buffer; n must not exceed the buffer's size.
Bytes Out(const std::vector<uint8_t>& buf, size_t n) {
    return Bytes(buf.begin(), buf.begin() + n);
}

// The pin's member writes before each MPEG-4 frame of a slot w x h.
void PinWritesMembers(CMPEG4Ipp5Dec* d, BYTE codec, WORD w, WORD h) {
    // The variant is 1 for codec 4 alone; 0 stands for every other codec number.
    d->m_bVariant = codec == 4 ? 1 : 0;
    d->m_wWidth = w;
    d->m_wHeight = h;
    // A previous size of zero counts as no earlier frame, so the valid flag is cleared only on a
    // real change, such as 352x288 to 176x144.
    if (d->m_wPrevWidth != 0 && d->m_wPrevHeight != 0 && (d->m_wPrevWidth != w || d->m_wPrevHeight != h)) {
        d->m_bSizeValid = 0;
    }
    // Stored after the comparison; done earlier, the sizes would always match and no change would
    // be seen.
    d->m_wPrevWidth = w;
    d->m_wPrevHeight = h;
}

// Six frames of 352x288 and then six of 176x144 go through one decoder, with PinWritesMembers
// before each call. The references come from separate decodes, so anything left over from the
// first size shows up as a mismatch in the second run.
TEST(VdecStream, Mpeg4NewSizeThroughTheMembersDecodesExactly) {
    const EncodedStream a = MakeStream("mpeg4", 352, 288, 12);
    const EncodedStream b = MakeStream("mpeg4", 176, 144, 12);
    const std::vector<Bytes> refA = ReferenceDecode(a, "yuv420p", false);
    const std::vector<Bytes> refB = ReferenceDecode(b, "yuv420p", false);
    AnyDecoder dec(Codec::Mpeg4);
    CMPEG4Ipp5Dec* d = dec.Mpeg4();
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    for (const auto* run : {&a, &b}) {
        const std::vector<Bytes>& ref = run == &a ? refA : refB;
        for (size_t i = 0; i < 6; ++i) {
            PinWritesMembers(d, run == &a ? 1 : 4, static_cast<WORD>(run->width), static_cast<WORD>(run->height));
            // The size pointers aim at the decoder's own members, so the decoder reports the size
            // into the same fields that were just written from outside.
            ASSERT_EQ(d->QDX_Decoder(QDX_CS_I420, run->frames[i].data(), static_cast<DWORD>(run->frames[i].size()),
                                     out.data(), &d->m_wWidth, &d->m_wHeight, 0),
                      QDX_DEC_OK)
                << run->width << " frame " << i;
            // Must be 1 after each call, also on the first small frame, where PinWritesMembers has
            // just cleared it.
            EXPECT_EQ(d->m_bSizeValid, 1);
            EXPECT_EQ(d->m_wWidth, run->width);
            EXPECT_EQ(d->m_wHeight, run->height);
            ASSERT_TRUE(Out(out, ref[i].size()) == ref[i]) << run->width << " frame " << i;
        }
    }
}

// No members are written here: the new size has to come from the parameter sets in the stream. The
// order a, b, a covers a change to a smaller picture and one back to a larger, each run starting
// again at its frame 0.
TEST(VdecStream, H264NewParameterSetsChangeTheSize) {
    const EncodedStream a = MakeStream("h264", 352, 288, 12, "25", "-profile:v baseline");
    const EncodedStream b = MakeStream("h264", 176, 144, 12, "25", "-profile:v baseline");
    const std::vector<Bytes> refA = ReferenceDecode(a, "yuv420p", false);
    const std::vector<Bytes> refB = ReferenceDecode(b, "yuv420p", false);
    AnyDecoder dec(Codec::H264);
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    for (const auto* run : {&a, &b, &a}) {
        const std::vector<Bytes>& ref = run == &b ? refB : refA;
        for (size_t i = 0; i < 6; ++i) {
            WORD w = 0, h = 0;
            ASSERT_EQ(dec.Decode(QDX_CS_I420, run->frames[i], out.data(), &w, &h), QDX_DEC_OK);
            EXPECT_EQ(w, run->width);
            EXPECT_EQ(h, run->height);
            ASSERT_TRUE(Out(out, ref[i].size()) == ref[i]) << run->width << " frame " << i;
        }
    }
}

TEST(VdecStream, Mpeg4BackwardPlayDecodesTheKeyFrameBeforeEachFrame) {
    // Backward play of codec 4 hands the decoder the key frame, then the frame to show, going
    // back one frame at a time: each call still gives a picture of the stream's size.
    const EncodedStream s = MakeStream("mpeg4", 352, 288, 10);
    ASSERT_TRUE(s.keys[0]);
    const std::vector<Bytes> ref = ReferenceDecode(s, "yuv420p", false);
    AnyDecoder dec(Codec::Mpeg4);
    CMPEG4Ipp5Dec* d = dec.Mpeg4();
    std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
    // Runs from 9 down to 1. Stopping at 1 keeps the unsigned counter from wrapping and leaves out
    // the key frame itself.
    for (size_t n = s.frames.size() - 1; n >= 1; --n) {
        PinWritesMembers(d, 4, 352, 288);
        // The key is decoded as BGR24 just to set the reference; the I420 call below writes into
        // the same buffer.
        ASSERT_EQ(d->QDX_Decoder(QDX_CS_BGR24, s.frames[0].data(), static_cast<DWORD>(s.frames[0].size()), out.data(),
                                 &d->m_wWidth, &d->m_wHeight, 0),
                  QDX_DEC_OK);
        ASSERT_EQ(d->QDX_Decoder(QDX_CS_I420, s.frames[n].data(), static_cast<DWORD>(s.frames[n].size()), out.data(),
                                 &d->m_wWidth, &d->m_wHeight, 0),
                  QDX_DEC_OK)
            << "frame " << n;
        // For n = 9 the reference is frame 0 instead of frame 8, so the pixels may differ from a
        // normal decode and only the result and size are checked.
        EXPECT_EQ(d->m_wWidth, 352);
        EXPECT_EQ(d->m_wHeight, 288);
        // The frame right behind the key frame has its true reference.
        if (n == 1) {
            EXPECT_TRUE(Out(out, ref[1].size()) == ref[1]);
        }
    }
}

// Bottom-up B, G, R turned by 180 degrees: top row first, each row right to left.
Bytes Turned(const Bytes& bgr, int w, int h) {
    Bytes out(bgr.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Takes pixels from the end of the buffer backwards but keeps B, G, R in order inside
            // each. At 176x144, output pixel 0 comes from pixel 143 * 176 + 175 = 25343, byte
            // offset 76029.
            const uint8_t* src = &bgr[(static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)) * 3];
            std::copy(src, src + 3, &out[(static_cast<size_t>(y) * w + x) * 3]);
        }
    }
    return out;
}

// Compares a decoder given flags with one given none, frame by frame. The turn applies to BGR24
// alone; RGB32 and I420 must come out unchanged even when the flag byte is 0x0F.
TEST(VdecStream, FlagByteTurnsThreeBytePicturesAndNothingElse) {
    struct FlagCase {
        int cs;
        BYTE flags;
        bool turned;
    };
    // The third row sets three other flags without the turn, showing that they do not alter the
    // picture.
    static const FlagCase kCases[] = {
        {QDX_CS_BGR24, QDX_DEC_FLAG_TURN_180, true},
        {QDX_CS_BGR24, 0x0F, true},
        {QDX_CS_BGR24, QDX_DEC_FLAG_DEINTERLACE | QDX_DEC_FLAG_DEBLOCK | QDX_DEC_FLAG_FRAME_OPTION, false},
        {QDX_CS_RGB32, 0x0F, false},
        {QDX_CS_I420, 0x0F, false},
    };
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = MakeStream(CodecName(c), 176, 144, 3);
        for (const FlagCase& tc : kCases) {
            // Two decoders, because each needs its own prediction state: one object fed every
            // frame twice would predict from the wrong picture.
            AnyDecoder plain(c), flagged(c);
            std::vector<uint8_t> a(QDX_DEC_DEFAULT_CAPACITY), b(QDX_DEC_DEFAULT_CAPACITY);
            for (size_t i = 0; i < s.frames.size(); ++i) {
                WORD w = 0, h = 0;
                ASSERT_EQ(plain.Decode(tc.cs, s.frames[i], a.data(), &w, &h, 0), QDX_DEC_OK);
                ASSERT_EQ(flagged.Decode(tc.cs, s.frames[i], b.data(), &w, &h, tc.flags), QDX_DEC_OK);
                // For I420 the count of 101376 bytes runs past the 38016 bytes of the picture.
                // Both buffers start zeroed, so the rest matches unless one decoder writes there
                // and the other does not.
                const size_t n = tc.cs == QDX_CS_BGR24 ? 176 * 144 * 3 : 176 * 144 * 4;
                const Bytes expect = tc.turned ? Turned(Out(a, n), 176, 144) : Out(a, n);
                EXPECT_TRUE(Out(b, n) == expect) << CodecName(c) << " cs " << tc.cs << " flags " << int(tc.flags);
            }
        }
    }
}

// Appends the low byte first: 250000 is 0x0003D090 and goes out as 90 D0 03 00.
void PutLe32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Sound bytes that look like picture start codes, as G.711 or ADPCM data may.
Bytes SoundLikeStartCodes(size_t n) {
    // An 18-byte pattern with the start codes of an MPEG-4 picture (B6) and of H.264 slices (65
    // and 41), which a plain search for start codes would take for video. A length of 160 is eight
    // rounds and 16 bytes more, so the sound ends in 00 00, right before the next start code.
    static const uint8_t kPattern[] = {0x00, 0x00, 0x01, 0xB6, 0x55, 0x00, 0x00, 0x01, 0x20,
                                       0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x01, 0x41};
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(kPattern[i % sizeof kPattern]);
    return b;
}

// MPEG-4: user data 00 00 01 B2, tag 0x0F06 or 0x0F09, u32 length, u32 seconds, u32 microseconds.
Bytes Mpeg4SoundRecord(uint16_t tag, const Bytes& sound) {
    // The tag is written high byte first, unlike the little-endian numbers behind it. The header
    // is 18 bytes long, with the length at offset 6.
    Bytes r = {0x00, 0x00, 0x01, 0xB2, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
    PutLe32(r, static_cast<uint32_t>(sound.size()));
    PutLe32(r, 1700000000u);
    PutLe32(r, 250000u);
    r.insert(r.end(), sound.begin(), sound.end());
    return r;
}

// H.264: private NAL 0x1E, tag 0x0F06, one byte, u32 length, u32 seconds, u32 microseconds.
Bytes H264SoundRecord(const Bytes& sound) {
    // The header is 20 bytes long, with the length at offset 8. The low five bits of 0x1E give NAL
    // type 30, which is neither of the slice types WithRecord looks for.
    Bytes r = {0x00, 0x00, 0x00, 0x01, 0x1E, 0x0F, 0x06, 0x00};
    PutLe32(r, static_cast<uint32_t>(sound.size()));
    PutLe32(r, 1700000000u);
    PutLe32(r, 250000u);
    r.insert(r.end(), sound.begin(), sound.end());
    return r;
}

// Puts the record in front of the frame's picture data: the VOP start code, or the first slice.
Bytes WithRecord(Codec c, const Bytes& frame, const Bytes& record) {
    // Without a match the record goes behind the whole frame.
    size_t at = frame.size();
    for (size_t i = 0; i + 4 <= frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        const uint8_t b = frame[i + 3];
        // The low five bits of an H.264 NAL header are its type: 0x41 gives 1, a plain slice, and
        // 0x65 gives 5, a slice of a key picture.
        if (c == Codec::Mpeg4 ? b == 0xB6 : ((b & 0x1F) == 1 || (b & 0x1F) == 5)) {
            // A four-byte start code is kept whole by stepping back one byte; otherwise its first
            // zero would stay in front of the record.
            at = (c == Codec::H264 && i > 0 && frame[i - 1] == 0) ? i - 1 : i;
            break;
        }
    }
    Bytes out(frame.begin(), frame.begin() + at);
    out.insert(out.end(), record.begin(), record.end());
    out.insert(out.end(), frame.begin() + at, frame.end());
    return out;
}

// Every frame carries sound, yet the pictures must equal those of the clean stream, so a record
// has to be removed by its length field and not by searching for the next start code.
TEST(VdecStream, SoundRecordsInsideFramesAreTakenOut) {
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = SmallStream(c, 12);
        const std::vector<Bytes> ref = ReferenceDecode(s, "yuv420p", false);
        AnyDecoder dec(c);
        std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
        for (size_t i = 0; i < s.frames.size(); ++i) {
            // Lengths grow from 160 to 567 bytes, so the pattern is cut at different places.
            const Bytes sound = SoundLikeStartCodes(160 + 37 * i);
            Bytes records =
                c == Codec::Mpeg4 ? Mpeg4SoundRecord(i % 2 ? 0x0F06 : 0x0F09, sound) : H264SoundRecord(sound);
            // Frames 0, 3, 6 and 9 get a second record directly behind the first, so removal has
            // to go on after one is found.
            if (i % 3 == 0) {  // two records in one frame
                const Bytes second = c == Codec::Mpeg4 ? Mpeg4SoundRecord(0x0F06, sound) : H264SoundRecord(sound);
                records.insert(records.end(), second.begin(), second.end());
            }
            const Bytes frame = WithRecord(c, s.frames[i], records);
            WORD w = 0, h = 0;
            ASSERT_EQ(dec.Decode(QDX_CS_I420, frame, out.data(), &w, &h), QDX_DEC_OK) << CodecName(c) << " frame " << i;
            ASSERT_TRUE(Out(out, ref[i].size()) == ref[i]) << CodecName(c) << " frame " << i;
        }
    }
}

// The record sits behind the headers and before the picture data, so a frame whose headers are
// intact must still give an error and no size.
TEST(VdecStream, SoundRecordLongerThanItsFrameIsNoPicture) {
    for (Codec c : {Codec::Mpeg4, Codec::H264}) {
        const EncodedStream s = SmallStream(c, 2);
        Bytes record = c == Codec::Mpeg4 ? Mpeg4SoundRecord(0x0F06, SoundLikeStartCodes(40))
                                         : H264SoundRecord(SoundLikeStartCodes(40));
        // Claim far more sound than follows: everything behind the record goes with it.
        const size_t lenAt = c == Codec::Mpeg4 ? 6 : 8;
        // Sets the top byte of the little-endian length: 40 becomes 0x7F000028, about two thousand
        // million bytes.
        record[lenAt + 3] = 0x7F;
        const Bytes frame = WithRecord(c, s.frames[0], record);
        AnyDecoder dec(c);
        std::vector<uint8_t> out(QDX_DEC_DEFAULT_CAPACITY);
        WORD w = 0, h = 0;
        EXPECT_NE(dec.Decode(QDX_CS_I420, frame, out.data(), &w, &h), QDX_DEC_OK) << CodecName(c);
        EXPECT_EQ(w, 0);
    }
}

}  // namespace
}  // namespace vdectest
