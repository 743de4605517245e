// The sibling JPEG library: parameters, the planar and 3-byte outputs against libjpeg-turbo's
// own decodes, and bad data, short buffers and misuse answered with error results.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/jpeg/ijl.h"
#include "tests/codec/jpeg_fixtures.h"

namespace {

using jpegfix::Bytes;

// One round trip through the library. nImage keeps its initial IJL_OK when the parameters read
// fails, because the image read is then skipped, so a test has to check nParams before it relies
// on nImage.
struct Decoded {
    IJLERR nParams = IJL_OK, nImage = IJL_OK;
    int32_t w = 0, h = 0, channels = 0, samp = -1;
    Bytes out;
};

// The calls in the order the JPEG path makes them; the output buffer holds nCapacity bytes
// (and a guard after them that must stay untouched).
Decoded Decode(const Bytes& jpeg, IJL_COLOR colour, bool bNegativeHeight, uint32_t nCapacity) {
    Decoded d;
    JPEG_CORE_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    EXPECT_EQ(IJL_OK, ijlInit(&props));
    props.JPGBytes = jpeg.empty() ? nullptr : jpeg.data();
    props.JPGSizeBytes = uint32_t(jpeg.size());
    d.nParams = ijlRead(&props, IJL_JBUFF_READPARAMS);
    // The fill value serves twice: the 64 bytes after the capacity are the guard checked below,
    // and tests compare out with the same value to show that a refused decode wrote nothing.
    d.out.assign(nCapacity + 64, 0xE7);
    // The DIB fields can be filled only now, because the picture size comes out of the parameters
    // read.
    if (d.nParams == IJL_OK) {
        d.w = props.JPGWidth;
        d.h = props.JPGHeight;
        d.channels = props.JPGChannels;
        d.samp = props.JPGSubSampling;
        props.DIBWidth = d.w;
        // With IJL_BGR a negative height asks for bottom-up rows and a positive one for top-down;
        // planar output ignores the sign.
        props.DIBHeight = bNegativeHeight ? -d.h : d.h;
        props.DIBChannels = 3;
        props.DIBColor = colour;
        props.DIBBytes = d.out.data();
        props.DIBPadBytes = 0;
        props.DIBSizeBytes = nCapacity;
        d.nImage = ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE);
    }
    EXPECT_EQ(IJL_OK, ijlFree(&props));
    EXPECT_EQ(nullptr, props.pInternal);
    for (size_t i = nCapacity; i < d.out.size(); ++i) {
        EXPECT_EQ(0xE7, d.out[i]) << "written past the capacity at " << i;
        // One overrun gives one failure message instead of up to 64.
        if (d.out[i] != 0xE7) break;
    }
    // Drops the guard, so that out can be compared directly with a reference of nCapacity bytes.
    d.out.resize(nCapacity);
    return d;
}

// Odd sizes round the chroma down: 37 x 21 needs 777 + 2 * 18 * 10 = 1137 bytes, and 1 x 1 needs a
// single luma byte.
uint32_t PlanarSize(int w, int h) {
    return uint32_t(w * h + 2 * (w / 2) * (h / 2));
}

// The planar layout expected from libjpeg-turbo's native planes: Y cropped, then Cr and Cb at
// (w / 2) x (h / 2), each sample the rounded mean of the native samples over its 2 x 2 pixels.
Bytes ExpectedPlanar(const jpegfix::NativePlanes& np, int w, int h) {
    const int cw = w / 2, ch = h / 2;
    Bytes out;
    // Rows of the native plane lie pw[0] bytes apart, which is more than w when the width was
    // padded (38 for a 37-wide 4:2:0 picture), so w bytes are taken from each row.
    for (int r = 0; r < h; ++r)
        out.insert(out.end(), np.plane[0].begin() + size_t(r) * np.pw[0],
                   np.plane[0].begin() + size_t(r) * np.pw[0] + w);
    // A greyscale file has no chroma planes to average; 128 is the neutral chroma value. Returning
    // here also keeps the loops below away from the empty planes 1 and 2.
    if (np.samp == TJSAMP_GRAY) {
        out.insert(out.end(), 2 * size_t(cw) * ch, 128);
        return out;
    }
    // Pixels per chroma sample across and down: 2 and 2 for 4:2:0, 2 and 1 for 4:2:2, 1 and 2 for
    // 4:4:0, 4 and 1 for 4:1:1.
    const int sx = tjMCUWidth[np.samp] / 8, sy = tjMCUHeight[np.samp] / 8;
    for (int plane : {2, 1}) {
        for (int i = 0; i < ch; ++i)
            for (int j = 0; j < cw; ++j) {
                // For 4:2:2 the first block takes sample 0 of rows 0 and 1 twice each: with 100
                // and 103 the sum is 406, and (406 + 2) / 4 = 102. The far edge 2 * i + 1 stays
                // below h because ch was rounded down.
                int sum = 0;
                for (int y = 2 * i; y <= 2 * i + 1; ++y)
                    for (int x = 2 * j; x <= 2 * j + 1; ++x)
                        sum += np.plane[plane][size_t(y / sy) * np.pw[plane] + x / sx];
                // Four pixels always; samples shared by 2 or 4 pixels are counted that often,
                // which is the same mean as averaging the distinct samples.
                out.push_back(uint8_t((sum + 2) / 4));
            }
    }
    return out;
}

// samp is the TJSAMP_* code given to the encoder; wantSamp is the IJL_SAMP_* code the library has
// to report for that file.
struct PlanarCase {
    const char* szWhat;
    int w, h, samp;
    bool bProgressive;
    int32_t wantSamp, wantChannels;
};

// The odd sizes leave a last row and column without chroma of their own, and 1 x 1 has no chroma
// at all. In 4:1:1 two neighbouring output samples come from the same native one.
const PlanarCase kPlanarCases[] = {
    {"4:2:0", 64, 48, TJSAMP_420, false, IJL_SAMP_420, 3},
    {"4:2:0 odd size", 37, 21, TJSAMP_420, false, IJL_SAMP_420, 3},
    {"4:2:2", 48, 32, TJSAMP_422, false, IJL_SAMP_422, 3},
    {"4:2:2 odd size", 35, 19, TJSAMP_422, false, IJL_SAMP_422, 3},
    {"4:4:4", 40, 24, TJSAMP_444, false, IJL_SAMP_444, 3},
    {"4:4:0", 32, 32, TJSAMP_440, false, IJL_SAMP_440, 3},
    {"4:1:1", 64, 16, TJSAMP_411, false, IJL_SAMP_411, 3},
    {"greyscale", 33, 17, TJSAMP_GRAY, false, IJL_SAMP_GRAY, 1},
    {"progressive 4:2:0", 48, 48, TJSAMP_420, true, IJL_SAMP_420, 3},
    {"704 x 576", 704, 576, TJSAMP_420, false, IJL_SAMP_420, 3},
    {"1 x 1", 1, 1, TJSAMP_420, false, IJL_SAMP_420, 3},
};

// Both height signs are compared with the same expected bytes. The capacity is exactly PlanarSize,
// so the cases also show that an exact fit is enough.
TEST(JpegLibrary, PlanarOutputIsTheNativePlanesBroughtTo420) {
    for (const PlanarCase& c : kPlanarCases) {
        SCOPED_TRACE(c.szWhat);
        const Bytes jpeg = jpegfix::MakeJpeg(c.w, c.h, c.samp, 90, c.bProgressive);
        ASSERT_FALSE(jpeg.empty());
        for (bool bNeg : {true, false}) {  // top row first whatever the sign
            const Decoded d = Decode(jpeg, IJL_YUV420_PLANAR, bNeg, PlanarSize(c.w, c.h));
            ASSERT_EQ(IJL_OK, d.nParams);
            ASSERT_EQ(IJL_OK, d.nImage);
            EXPECT_EQ(c.w, d.w);
            EXPECT_EQ(c.h, d.h);
            EXPECT_EQ(c.wantSamp, d.samp);
            EXPECT_EQ(c.wantChannels, d.channels);
            EXPECT_EQ(ExpectedPlanar(jpegfix::TurboPlanes(jpeg, c.w, c.h, c.samp), c.w, c.h), d.out);
        }
    }
}

// The comparison is byte for byte, so a different inverse transform or chroma upsampling in the
// library would fail it. The greyscale case shows that a one-channel file still fills three bytes
// a pixel.
TEST(JpegLibrary, BgrOutputIsLibjpegTurbosOwnDecodeInTheRowOrderAsked) {
    for (auto [w, h, samp] : {std::tuple{36, 20, TJSAMP_420}, {33, 17, TJSAMP_422}, {16, 16, TJSAMP_GRAY}}) {
        const Bytes jpeg = jpegfix::MakeJpeg(w, h, samp);
        const Decoded bottomUp = Decode(jpeg, IJL_BGR, true, uint32_t(w * h * 3));
        const Decoded topDown = Decode(jpeg, IJL_BGR, false, uint32_t(w * h * 3));
        ASSERT_EQ(IJL_OK, bottomUp.nImage);
        ASSERT_EQ(IJL_OK, topDown.nImage);
        EXPECT_EQ(jpegfix::TurboDecode(jpeg, w, h, TJPF_BGR, true), bottomUp.out) << w << "x" << h;
        EXPECT_EQ(jpegfix::TurboDecode(jpeg, w, h, TJPF_BGR, false), topDown.out) << w << "x" << h;
    }
}

TEST(JpegLibrary, BadDataGivesAnErrorResult) {
    const Bytes good = jpegfix::MakeJpeg(64, 48, TJSAMP_420);
    Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    Bytes corrupt = good;
    // Flip bits of the entropy-coded data only, from a little after the start-of-scan marker.
    size_t sos = 0;
    while (sos + 1 < good.size() && !(good[sos] == 0xFF && good[sos + 1] == 0xDA)) ++sos;
    // Without a start-of-scan marker sos would end at the last byte, so this also proves that the
    // marker was found.
    ASSERT_LT(sos + 40, good.size());
    // A three-component scan header takes 14 bytes with its marker, so sos + 20 lies inside the
    // coded data. The last two bytes, the end marker, stay intact.
    for (size_t i = sos + 20; i < good.size() - 2; i += 7) corrupt[i] ^= 0x5A;
    // Twenty bytes hold the start marker and the JFIF segment but no frame header, so there is no
    // picture size to read.
    Bytes headerOnly(good.begin(), good.begin() + 20);
    const struct {
        const char* szWhat;
        Bytes data;
        bool bHeaderReads;
    } cases[] = {
        {"empty", {}, false},
        {"not a JPEG", Bytes(200, 0x42), false},
        {"SOI only", {0xFF, 0xD8}, false},
        {"cut inside the header", headerOnly, false},
        {"truncated scan", truncated, true},
        {"corrupt scan", corrupt, true},
    };
    for (const auto& c : cases) {
        for (IJL_COLOR colour : {IJL_YUV420_PLANAR, IJL_BGR}) {
            SCOPED_TRACE(testing::Message() << c.szWhat << " colour " << colour);
            // The capacity is enough for both layouts, so an error here comes from the data and
            // not from the buffer size.
            const Decoded d = Decode(c.data, colour, true, 64 * 48 * 3);
            if (!c.bHeaderReads) {
                EXPECT_EQ(IJL_ERR_DATA, d.nParams);
                EXPECT_EQ(Bytes(64 * 48 * 3, 0xE7), d.out);
            } else {
                // The header is sound, so the damage may show only in the image read. The output
                // is not compared, since rows before the damage may already have been written.
                EXPECT_EQ(IJL_OK, d.nParams);
                EXPECT_EQ(IJL_ERR_DATA, d.nImage);
            }
        }
    }
}

// The 64 x 48 picture needs 9216 bytes as BGR and 4608 as planar, so the cases sit one byte below
// the limit or exactly on it. IJL_YCBCR gets room enough, which leaves the colour as the reason
// for its refusal.
TEST(JpegLibrary, OutputThatDoesNotFitIsRefusedBeforeAnyByte) {
    const Bytes jpeg = jpegfix::MakeJpeg(64, 48, TJSAMP_420);
    const struct {
        IJL_COLOR colour;
        uint32_t nCapacity;
        IJLERR want;
    } cases[] = {
        {IJL_BGR, 64 * 48 * 3 - 1, IJL_ERR_BUFFER_SMALL},
        {IJL_BGR, 0, IJL_ERR_BUFFER_SMALL},
        {IJL_YUV420_PLANAR, 64 * 48 * 3 / 2 - 1, IJL_ERR_BUFFER_SMALL},
        {IJL_YUV420_PLANAR, 64 * 48 * 3 / 2, IJL_OK},
        {IJL_YCBCR, 64 * 48 * 3, IJL_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        const Decoded d = Decode(jpeg, c.colour, true, c.nCapacity);
        EXPECT_EQ(c.want, d.nImage) << "colour " << c.colour << " capacity " << c.nCapacity;
        if (c.want != IJL_OK) {
            EXPECT_EQ(Bytes(c.nCapacity, 0xE7), d.out);
        }
    }
}

// The calls share one props, so the order matters: each refusal has to leave it usable for the
// next call, and the full read near the end succeeds on the same structure.
TEST(JpegLibrary, MisuseIsAnsweredNotCrashedOn) {
    EXPECT_EQ(IJL_ERR_ARGS, ijlInit(nullptr));
    EXPECT_EQ(IJL_ERR_ARGS, ijlRead(nullptr, IJL_JBUFF_READPARAMS));
    EXPECT_EQ(IJL_ERR_ARGS, ijlFree(nullptr));
    const Bytes jpeg = jpegfix::MakeJpeg(16, 16, TJSAMP_420);
    JPEG_CORE_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    props.JPGBytes = jpeg.data();
    props.JPGSizeBytes = uint32_t(jpeg.size());
    EXPECT_EQ(IJL_ERR_NOT_INIT, ijlRead(&props, IJL_JBUFF_READPARAMS));
    // JPGBytes and JPGSizeBytes were set before this call and are not set again, so ijlInit has to
    // leave them alone for the parameters read below to succeed.
    ASSERT_EQ(IJL_OK, ijlInit(&props));
    EXPECT_EQ(IJL_ERR_ARGS, ijlRead(&props, 2));
    ASSERT_EQ(IJL_OK, ijlRead(&props, IJL_JBUFF_READPARAMS));
    Bytes out(16 * 16 * 3);
    props.DIBBytes = out.data();
    props.DIBSizeBytes = uint32_t(out.size());
    props.DIBChannels = 3;
    props.DIBColor = IJL_BGR;
    props.DIBWidth = 8;  // not the picture's width: no scaling here
    props.DIBHeight = -16;
    EXPECT_EQ(IJL_ERR_ARGS, ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE));
    // Each wrong field is put right before the next one is spoilt, so every refusal has a single
    // cause.
    props.DIBWidth = 16;
    props.DIBChannels = 4;
    EXPECT_EQ(IJL_ERR_ARGS, ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE));
    props.DIBChannels = 3;
    props.DIBBytes = nullptr;
    EXPECT_EQ(IJL_ERR_ARGS, ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE));
    props.DIBBytes = out.data();
    EXPECT_EQ(IJL_OK, ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE));
    EXPECT_EQ(IJL_OK, ijlFree(&props));
    EXPECT_EQ(IJL_OK, ijlFree(&props));  // a second free is harmless
}

}  // namespace
