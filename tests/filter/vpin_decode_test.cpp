// The video pin's decoding: frames of streams the ffmpeg command encoded, given to the pin behind
// a private header as a producer stores them, checked against FFmpeg's own decode.
#include "tests/filter/vpin_fixture.h"

#include "codec/jpeg_decoder.h"
#include "platform/mpeg4/mpeg4_dec.h"
#include "tests/codec/jpeg_fixtures.h"
#include "tests/platform/vdec_fixture.h"

namespace vpintest {
namespace {

using vdectest::Bytes;
using vdectest::EncodedStream;

constexpr WORD kPriv = 32;  // a device header in front of the coded picture

// Codecs 1 and 4 both get an MPEG-4 stream; the code given to the pin is what tells them apart.
// The baseline profile has no B-frames, so an H.264 frame never has to wait for a later one before
// it can be shown.
EncodedStream Stream(BYTE bCodec, int w = 352, int h = 288, int frames = 24) {
    return vdectest::MakeStream(bCodec == 8 ? "h264" : "mpeg4", w, h, frames, "25",
                                bCodec == 8 ? "-profile:v baseline" : "");
}

// The picture turned by 180 degrees: pixels in reverse order.
Bytes Turned(const Bytes& pic, size_t nPixelBytes) {
    // Whole pixels move and the bytes inside a pixel keep their order. With n = 4, pixel 0 lands
    // at place 3 and pixel 1 at place 2, which reverses both the rows and the pixels within a row.
    Bytes out(pic.size());
    const size_t n = pic.size() / nPixelBytes;
    for (size_t i = 0; i < n; ++i) std::memcpy(&out[(n - 1 - i) * nPixelBytes], &pic[i * nPixelBytes], nPixelBytes);
    return out;
}

// The fourth byte of 4-byte pixels carries no colour (FFmpeg's rgb0 fills it, the decoders write 0).
Bytes ColourOnly(Bytes pic, size_t nPixelBytes) {
    // Left in, the differing fillers would lower the PSNR of pictures whose colours agree.
    // Three-byte pictures pass through unchanged, and the caller's copy is untouched because the
    // argument is taken by value.
    if (nPixelBytes == 4)
        for (size_t i = 3; i < pic.size(); i += 4) pic[i] = 0;
    return pic;
}

class VideoPinDecodeTest : public VideoPinTest {
protected:
    // One frame through the pin; the slot leaves the size to the decoder.
    Filled Give(BYTE bCodec, const Bytes& frame, DWORD dwFrameNo = 0) {
        // Push has already put the slot in the ring, but the pin runs on this thread, so the slot
        // can still be changed until Fill is called.
        QDX_FRAME_SLOT& s = Push(frame, kPriv);
        // Push writes zeros as the header. Other bytes here mean that a decode starting at the
        // header instead of behind it would be fed data that is not part of the picture.
        std::memset(s.pFrameBuf, 0xEE, kPriv);
        s.bStreamType = bCodec;
        // Zero keeps the running number from Push. A test passes its own number when it has to
        // place a frame within a file, 1 being its start.
        if (dwFrameNo != 0) s.dwFrameNo = dwFrameNo;
        return Fill();
    }
    static bool Logged(LogCapture& log, const std::string& strPart) {
        for (const auto& line : log.Lines())
            if (line.find(strPart) != std::string::npos) return true;
        return false;
    }
};

TEST_F(VideoPinDecodeTest, EveryFrameGivesFfmpegsPictureInBothLayouts) {
    struct Case {
        BYTE bCodec;
        BYTE bOutputFormat;  // 1: 3-byte B,G,R; 0: 4-byte R,G,B,0; both bottom-up
    } cases[] = {{1, 1}, {4, 1}, {8, 1}, {1, 0}, {8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec " << int(c.bCodec) << " output " << int(c.bOutputFormat));
        m_rec.frames.clear();
        m_pPin->m_bOutputFormat = c.bOutputFormat;
        // The recorder copies width x height x this many bytes during the callback, so it has to
        // match the output format before the first frame is given.
        m_rec.nPixelBytes = c.bOutputFormat == 0 ? 4 : 3;
        EncodedStream s = Stream(c.bCodec);
        std::vector<Bytes> ref = vdectest::ReferenceDecode(s, c.bOutputFormat == 0 ? "rgb0" : "bgr24", true);
        ASSERT_EQ(ref.size(), s.frames.size());
        // Push increments before it stores, so 0 here gives number 1 and the pin starts a fresh
        // decoder. Otherwise this case would begin with the pictures of the previous one as its
        // references.
        m_dwNextFrameNo = 0;  // a new file: the first frame is numbered 1
        for (const Bytes& frame : s.frames) ASSERT_TRUE(Give(c.bCodec, frame).bSync);
        ASSERT_EQ(m_rec.frames.size(), s.frames.size());
        for (size_t i = 0; i < ref.size(); ++i) {
            const FrameSeen& f = m_rec.frames[i];
            ASSERT_NE(f.stInfo.pPicture, nullptr) << "frame " << i << ": one picture for each frame in";
            EXPECT_EQ(f.stInfo.dwWidth, 352u);
            EXPECT_EQ(f.stInfo.dwHeight, 288u);
            // A PSNR limit stands in for equality because two decoders may round the inverse
            // transform and the colour conversion differently. The fourth byte is blanked on both
            // sides so that it does not count.
            EXPECT_GE(vdectest::Psnr(ColourOnly(ref[i], m_rec.nPixelBytes), ColourOnly(f.picture, m_rec.nPixelBytes)),
                      35.0)
                << "frame " << i;
        }
    }
}

TEST_F(VideoPinDecodeTest, CorruptFrameInTheMiddleRecoversAtTheNextKeyFrame) {
    for (BYTE bCodec : {BYTE(4), BYTE(8)}) {
        SCOPED_TRACE(int(bCodec));
        m_rec.frames.clear();
        m_dwNextFrameNo = 0;
        EncodedStream s = Stream(bCodec);
        std::vector<Bytes> ref = vdectest::ReferenceDecode(s, "bgr24", true);
        // The comparison below starts at frame 10, so that frame must be a key frame that needs
        // nothing from the damaged ones.
        ASSERT_TRUE(s.keys[10]) << "keys every 10 frames";
        for (size_t i = 0; i < s.frames.size(); ++i) {
            Bytes frame = s.frames[i];
            // Two kinds of damage follow each other: frame 5 keeps a third of its bytes, while
            // frame 6 keeps its length and its first 8 bytes but has every third byte after them
            // changed.
            if (i == 5) frame.resize(frame.size() / 3);  // truncated
            if (i == 6) {
                for (size_t k = 8; k < frame.size(); k += 3) frame[k] ^= 0x5A;  // garbled
            }
            Filled f = Give(bCodec, frame);
            ASSERT_EQ(f.hr, S_OK);
            EXPECT_TRUE(f.bSync) << "a bad frame is still taken and stamped";
        }
        ASSERT_EQ(m_rec.frames.size(), s.frames.size()) << "the pin keeps delivering";
        // Frames 5 to 9 are counted but not compared, since their pictures are damaged or
        // predicted from damaged ones. Frame 10 resets the prediction, so the limit of 35 holds
        // again from there.
        for (size_t i = 10; i < s.frames.size(); ++i) {
            ASSERT_NE(m_rec.frames[i].stInfo.pPicture, nullptr) << "frame " << i;
            EXPECT_GE(vdectest::Psnr(ref[i], m_rec.frames[i].picture), 35.0) << "frame " << i;
        }
    }
}

TEST_F(VideoPinDecodeTest, PictureLargerThanTheSampleIsRefusedWithoutWritingPastIt) {
    EncodedStream s = Stream(8, 1280, 720, 2);
    LogCapture log;
    QDX_FRAME_SLOT& slot = Push(s.frames[0], kPriv);
    slot.bStreamType = 8;
    // At 3 bytes a pixel this size would make a length of 2,764,800. Fill presets the sample's
    // length to 7, so finding 7 afterwards shows that the pin set none.
    slot.wWidth = 1280;  // as a producer read it from the file
    slot.wHeight = 720;
    Filled f = Fill();
    EXPECT_EQ(f.hr, S_OK);
    EXPECT_TRUE(f.bTimes);
    EXPECT_EQ(f.lLength, 7) << "a length past the buffer is not set";
    ASSERT_EQ(m_rec.frames.size(), 1u);
    EXPECT_EQ(m_rec.frames[0].stInfo.pPicture, nullptr);
    // Two lines are expected: one with the decoder's result and one from the size check, which
    // names the picture's dimensions.
    EXPECT_TRUE(Logged(log, "QDXPB CH1: H264 decoder error is -6 \n"));
    EXPECT_TRUE(Logged(log, "QDXPB CH1: picture 1280x720 larger than the sample. \n"));
}

TEST_F(VideoPinDecodeTest, FrameShorterThanItsPrivateHeaderIsNotDecoded) {
    struct Case {
        BYTE bCodec;
        const char* szLine;
    } cases[] = {{2, "JPEG decoder error is -1"}, {1, "MPEG4 decoder error is -1"}, {8, "H264 decoder error is -1"}};
    for (const Case& c : cases) {
        LogCapture log;
        QDX_FRAME_SLOT& slot = Push(Bytes(8, 0), 104);
        // Push stored 104 + 8 = 112 bytes and only the stated length is lowered. In unsigned
        // arithmetic 40 - 104 is 4294967232, so the lengths have to be compared before the header
        // is subtracted.
        slot.dwFrameLen = 40;  // less than the 104-byte header
        slot.bStreamType = c.bCodec;
        EXPECT_EQ(Fill().hr, S_OK);
        EXPECT_TRUE(Logged(log, c.szLine)) << int(c.bCodec);
    }
    ASSERT_EQ(m_rec.frames.size(), 3u);
    EXPECT_EQ(m_rec.frames[1].stInfo.pPicture, nullptr);
    EXPECT_EQ(m_rec.frames[2].stInfo.pPicture, nullptr);
}

TEST_F(VideoPinDecodeTest, Mpeg4MembersFollowTheCodecAndTheSizeChanges) {
    // A row is judged against the size left by the row before it. Row 3 goes from 352 to 176 wide
    // and expects 0; row 4 repeats 176 x 288 and expects the flag to stay 1.
    struct Case {
        BYTE bCodec;
        WORD wWidth, wHeight;
        BYTE bExpectVariant, bExpectSizeValid;
    } cases[] = {
        {4, 352, 288, 1, 1},                       // no size before: nothing to compare
        {1, 352, 288, 0, 1}, {1, 176, 288, 0, 0},  // width changed
        {1, 176, 288, 0, 1}, {4, 176, 144, 1, 0},  // height changed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bCodec) << " " << c.wWidth << "x" << c.wHeight);
        // The flag is raised before the fill so that a 0 afterwards can only come from this
        // frame's size. In the first row there is no decoder yet to raise it on, which is why that
        // row's flag is not checked.
        if (m_pPin->m_hMpeg4Decoder != nullptr) m_pPin->m_hMpeg4Decoder->m_bSizeValid = 1;
        QDX_FRAME_SLOT& slot = Push({}, kPriv);  // nothing to decode: the members stay as written
        slot.bStreamType = c.bCodec;
        // Number 1 would mark the start of a file and ask for a fresh decoder; 5 keeps the sizes
        // remembered from the previous row in play.
        slot.dwFrameNo = 5;
        slot.wWidth = c.wWidth;
        slot.wHeight = c.wHeight;
        Fill();
        // Fetched after the fill, because the first frame is what brings the decoder into being.
        CMPEG4Ipp5Dec* p = m_pPin->m_hMpeg4Decoder;
        ASSERT_NE(p, nullptr);
        if (&c != &cases[0]) {
            EXPECT_EQ(p->m_bSizeValid, c.bExpectSizeValid);
        }
        EXPECT_EQ(p->m_bVariant, c.bExpectVariant);
        EXPECT_EQ(p->m_wWidth, c.wWidth);
        // The previous size already equals the current one after the fill, ready for comparison
        // with the next frame.
        EXPECT_EQ(p->m_wPrevWidth, c.wWidth);
        EXPECT_EQ(p->m_wPrevHeight, c.wHeight);
    }
}

TEST_F(VideoPinDecodeTest, FrameNumberOneStartsAFreshDecoder) {
    for (BYTE bCodec : {BYTE(1), BYTE(8)}) {
        SCOPED_TRACE(int(bCodec));
        EncodedStream s = Stream(bCodec);
        m_rec.frames.clear();
        // Frames 0 to 4 get the numbers 1 to 5, so only the first of them starts a decoder and the
        // rest build on its pictures.
        for (int i = 0; i < 5; ++i) Give(bCodec, s.frames[i], static_cast<DWORD>(i + 1));
        Give(bCodec, s.frames[5], 6);   // the same file: predicted from the decoder's pictures
        // With the old decoder kept, this frame would still find its reference and give a picture.
        // The null picture at index 6 is therefore the proof that number 1 dropped the old state.
        Give(bCodec, s.frames[6], 1);   // a new file that starts with a predicted frame
        Give(bCodec, s.frames[10], 2);  // its key frame
        ASSERT_EQ(m_rec.frames.size(), 8u);
        EXPECT_NE(m_rec.frames[5].stInfo.pPicture, nullptr);
        EXPECT_EQ(m_rec.frames[6].stInfo.pPicture, nullptr) << "a fresh decoder waits for a key frame";
        EXPECT_NE(m_rec.frames[7].stInfo.pPicture, nullptr);
    }
}

TEST_F(VideoPinDecodeTest, BackwardCodecFourDecodesTheReferenceKeyFrameFirst) {
    EncodedStream s = Stream(4);
    m_pPin->m_bDirection = 1;
    // Flag 2 brings in the reference frame at speeds 0 and 2 but not at 3, and flag 1 does not
    // bring it in even at speed 0.
    struct Case {
        BYTE bRefFlag, bSpeed;
        bool bExpectPicture;
    } cases[] = {{2, 0, true}, {2, 2, true}, {2, 3, false}, {1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.bRefFlag) << " speed " << int(c.bSpeed));
        m_rec.frames.clear();
        m_pPin->m_bSpeed = c.bSpeed;
        // Frame 3 is predicted from frame 2, which the decoder never gets here. The test therefore
        // asks only whether a picture appears, not whether it matches FFmpeg's.
        QDX_FRAME_SLOT& slot = Push(s.frames[3], kPriv);
        slot.bStreamType = 4;
        slot.dwFrameNo = 1;  // a fresh decoder, which can show a predicted frame only after its key
        slot.dwFirstIndex = 0;
        slot.MP4RefFlag = c.bRefFlag;
        // The reference length counts the private header, as the slot's own frame length does. The
        // key frame's data thus starts kPriv bytes into the block, behind zeros from calloc. The
        // test hands the block over with the slot and does not free it.
        slot.dwRefFrameLen = static_cast<DWORD>(s.frames[0].size()) + kPriv;
        slot.pRefFrame = static_cast<BYTE*>(std::calloc(slot.dwRefFrameLen + 1024, 1));
        std::memcpy(slot.pRefFrame + kPriv, s.frames[0].data(), s.frames[0].size());
        Fill();
        ASSERT_EQ(m_rec.frames.size(), 1u);
        EXPECT_EQ(m_rec.frames[0].stInfo.pPicture != nullptr, c.bExpectPicture);
    }
}

TEST_F(VideoPinDecodeTest, OnlyOptionThreeExactlyOneTurnsThePicture) {
    EncodedStream s = Stream(8, 352, 288, 1);
    std::vector<Bytes> ref = vdectest::ReferenceDecode(s, "bgr24", true);
    // The value 2 separates a test for exactly 1 from a test for non-zero: it must leave the
    // picture upright.
    struct Case {
        BYTE bOption3;
        bool bTurned;
    } cases[] = {{1, true}, {2, false}, {0, false}};
    for (const Case& c : cases) {
        m_rec.frames.clear();
        m_pPin->m_bDecodeOption3 = c.bOption3;
        m_pPin->m_bDecodeOption1 = 1;  // the other bits leave the picture as it is
        m_pPin->m_bDecodeOption2 = 1;
        // Number 1 gives a fresh decoder in each case, so the same key frame can be decoded three
        // times independently.
        Give(8, s.frames[0], 1);
        ASSERT_EQ(m_rec.frames.size(), 1u);
        // One branch is a temporary, so the expression yields a new object even for ref[0].
        // Binding it to a const reference keeps it alive to the end of the loop body.
        const Bytes& expect = c.bTurned ? Turned(ref[0], 3) : ref[0];
        EXPECT_GE(vdectest::Psnr(expect, m_rec.frames[0].picture), 35.0) << int(c.bOption3);
    }
}

TEST_F(VideoPinDecodeTest, JpegFrameIsDecodedAtItsSizeWithThreeBytesAPixel) {
    Bytes jpeg = jpegfix::MakeJpeg(704, 576, TJSAMP_420);
    QDX_FRAME_SLOT& slot = Push(jpeg, kPriv);
    slot.bStreamType = 2;
    slot.wWidth = 704;
    slot.wHeight = 576;
    Filled f = Fill();
    // 704 x 576 x 3 = 1,216,512, the length for the size the slot states.
    EXPECT_EQ(f.lLength, 1216512);
    ASSERT_EQ(m_rec.frames.size(), 1u);
    ASSERT_NE(m_rec.frames[0].stInfo.pPicture, nullptr);
    EXPECT_EQ(m_rec.frames[0].stInfo.dwWidth, 704u);
    Bytes ref = jpegfix::TurboDecode(jpeg, 704, 576, TJPF_BGR, true);
    // The reference comes from a second JPEG decoder, which may enlarge the halved chroma of 4:2:0
    // differently, hence a PSNR limit.
    EXPECT_GE(vdectest::Psnr(ref, m_rec.frames[0].picture), 35.0);
    EXPECT_NE(m_pPin->m_pJpegDecoder, nullptr) << "kept for the next frame";
}

}  // namespace
}  // namespace vpintest

namespace vpintest {
namespace {

// Options 1 and 2 (row filter, deblocking) reach the JPEG library for the 4-byte pictures, which
// it post-filters: the pin's picture is the library's own with those bits, and the bits change it.
TEST_F(VideoPinDecodeTest, DecodeOptionsOneAndTwoReachTheJpegLibrary) {
    Bytes jpeg = jpegfix::MakeJpeg(176, 144, TJSAMP_420);
    m_pPin->m_bOutputFormat = 0;
    m_rec.nPixelBytes = 4;
    std::vector<Bytes> seen;
    for (BYTE bFlags = 0; bFlags < 4; ++bFlags) {
        SCOPED_TRACE(int(bFlags));
        m_rec.frames.clear();
        // Bit 0 of the counter is option 1 and bit 1 is option 2, so bFlags = 2 means option 1 off
        // and option 2 on. The same value goes to the library call below, which keeps both sides
        // in step.
        m_pPin->m_bDecodeOption1 = (bFlags & 1) != 0 ? 1 : 0;
        m_pPin->m_bDecodeOption2 = (bFlags & 2) != 0 ? 1 : 0;
        QDX_FRAME_SLOT& slot = Push(jpeg, kPriv);
        slot.bStreamType = 2;
        slot.wWidth = 176;
        slot.wHeight = 144;
        Fill();
        ASSERT_EQ(m_rec.frames.size(), 1u);
        Bytes expect(176 * 144 * 4);
        WORD w = 0, h = 0;
        // A new decoder in each round keeps the expected picture free of state from the previous
        // flags.
        CJpegDecoder direct;
        ASSERT_EQ(direct.DecodeJpegFrame(1, jpeg.data(), static_cast<DWORD>(jpeg.size()), expect.data(), &w, &h, bFlags,
                                         static_cast<DWORD>(expect.size())),
                  1);
        // The same decoder class is behind both pictures, so they must agree byte for byte, unlike
        // the comparisons with another decoder.
        EXPECT_TRUE(m_rec.frames[0].picture == expect);
        seen.push_back(m_rec.frames[0].picture);
    }
    // Without this check the test would also pass if the flags had no effect on either side. Index
    // 0 has both options off and index 3 has both on.
    EXPECT_FALSE(seen[0] == seen[3]) << "the filters change this picture";
}

}  // namespace
}  // namespace vpintest
