// The MPEG-4 VOP and H.264 frame-type probes: hand-built frames for the rules and the edges
// (short buffers, no start code, codes cut by the length), and the frames the recording maker
// encodes, whose types must agree with ffprobe's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/stream_probe.h"
#include "tools/recmaker/recording.h"

namespace {

using Buf = std::vector<BYTE>;

// The type is the top two bits of the byte behind 0xB6, plus one: 0x40 gives 1 + 1 = 2 and 0xC0
// gives 3 + 1 = 4. That byte must lie inside the buffer, so a start code that ends it yields 0.
TEST(GetMpeg4VopType, TypeFromTheFirstVopHeader) {
    struct Case {
        const char* szName;
        Buf buf;
        int nResult;
        BYTE bType;
    } cases[] = {
        {"intra", {0, 0, 1, 0xB6, 0x00, 0x11}, 1, 1},
        {"predicted", {0, 0, 1, 0xB6, 0x40, 0x11}, 1, 2},
        {"bidirectional", {0, 0, 1, 0xB6, 0x80}, 1, 3},
        {"sprite", {0, 0, 1, 0xB6, 0xC0}, 1, 4},
        {"behind a visual object sequence", {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB6, 0x40}, 1, 2},
        {"behind a video object", {0, 0, 1, 0x00, 0, 0, 1, 0x20, 9, 0, 0, 1, 0xB6, 0x00}, 1, 1},
        {"first VOP counts", {0, 0, 1, 0xB3, 0, 0, 1, 0xB6, 0x80, 0, 0, 1, 0xB6, 0x00}, 1, 3},
        {"video object start needs more than 4 bytes", {0, 0, 1, 0x00}, 0, 0},
        {"no VOP", {0, 0, 1, 0xB0, 0x01, 0x02, 0x03}, 0, 0},
        {"VOP start code ends the buffer", {0, 0, 1, 0xB3, 0, 0, 1, 0xB6}, 0, 0},
        {"not a start code at the front", {0, 0, 2, 0xB6, 0x00}, 0, 0},
        {"video object layer start refused", {0, 0, 1, 0x20, 0, 0, 1, 0xB6, 0x00}, 0, 0},
        {"too short", {0, 0, 1}, 0, 0},
        {"empty", {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Exactly the bytes given, so a read past them is caught by the address checker.
        Buf exact(c.buf);
        // 0xEE is no type code, so an output the probe left alone can be told from one it wrote.
        BYTE bType = 0xEE;
        EXPECT_EQ(GetMpeg4VopType(exact.data(), static_cast<DWORD>(exact.size()), &bType), c.nResult) << c.szName;
        // On a 0 result the output must be untouched, and the 0 in the bType column of those rows
        // is not used.
        EXPECT_EQ(bType, c.nResult == 1 ? c.bType : 0xEE) << c.szName;
    }
}

// A code is z zero bits, a 1 and z suffix bits. ReadUE returns its length 2z + 1, or -1, and
// UEValue turns length and suffix into 2^z - 1 + suffix. For 00111, z is 2 and the suffix 3, so
// the length is 5 and the value 3 + 3 = 6.
TEST(ReadUE, CodeLengthAndValue) {
    struct Case {
        Buf buf;
        DWORD dwStartBit;
        // Counted in bytes, while dwStartBit counts bits.
        DWORD dwLimit;
        int nLen;
        DWORD dwValue;
    } cases[] = {
        {{0x38, 0x00}, 0, 2, 5, 6},  // 00111
        {{0x80}, 0, 1, 1, 0},        // 1
        {{0x40}, 1, 1, 1, 0},        // from bit 1: 1
        {{0x98, 0x00}, 1, 2, 5, 5},  // 1 00110: slice_type 5 behind first_mb_in_slice 0
        // The byte of the 1 bit and (z + 7) / 8 more must lie within the limit, even when the
        // suffix itself ends in the byte of the 1 bit.
        {{0x38}, 0, 1, -1, 0},
        {{0x00, 0x00}, 0, 2, -1, 0},  // no 1 bit within the limit
        {{0x01, 0xFF}, 0, 1, -1, 0},  // the suffix would lie behind the limit
        {{0x01, 0x80}, 0, 2, 15, 0x7F + 0x40},
    };
    for (const Case& c : cases) {
        DWORD dwSuffix = 0;
        int n = ReadUE(c.buf.data(), c.dwStartBit, &dwSuffix, c.dwLimit);
        EXPECT_EQ(n, c.nLen);
        // The suffix has a meaning only after a successful read, so dwValue is ignored in the -1
        // rows.
        if (n > 0) {
            EXPECT_EQ(UEValue(n, dwSuffix), c.dwValue);
        }
    }
}

// Puts the four-byte start code in front, the form the H.264 probe searches for.
Buf Nal(std::initializer_list<BYTE> bytes) {
    Buf b = {0, 0, 0, 1};
    b.insert(b.end(), bytes);
    return b;
}
Buf Cat(std::initializer_list<Buf> parts) {
    Buf b;
    for (const Buf& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A result of 1 says that a start code was found, not that a type was written: a B slice, an SEI
// or a cut slice returns 1 and leaves bType alone. In 0x41 0x98 the bits 1 00110 are
// first_mb_in_slice 0 and slice_type 5, a P slice, hence type 2. An SPS sets 3, which a following
// IDR slice replaces with 1.
TEST(GetH264FrameType, TypeFromParameterSetsAndSlices) {
    struct Case {
        const char* szName;
        Buf buf;
        int nResult;
        BYTE bType;
    } cases[] = {
        {"SPS then IDR", Cat({Nal({0x67, 0x42, 0x00}), Nal({0x68, 0xCE}), Nal({0x65, 0x88, 0x84})}), 1, 1},
        {"lone SPS", Nal({0x67, 0x42}), 1, 3},
        {"P slice, slice_type 5", Nal({0x41, 0x98, 0x00}), 1, 2},
        {"P slice, slice_type 0", Nal({0x41, 0xC0, 0x00}), 1, 2},
        {"I slice, slice_type 7", Nal({0x41, 0x88, 0x00}), 1, 1},
        {"I slice, slice_type 2", Nal({0x41, 0xB0, 0x00}), 1, 1},
        {"B slice leaves the type", Nal({0x41, 0xA0, 0x00}), 1, 0xEE},
        {"the first slice ends the scan", Cat({Nal({0x41, 0x98, 0x00}), Nal({0x65, 0x88})}), 1, 2},
        {"slice without its slice_type bits", Nal({0x41}), 1, 0xEE},
        {"SEI only", Nal({0x06, 0x05}), 1, 0xEE},
        {"start code at the very end", Buf{0x11, 0, 0, 0, 1}, 1, 0xEE},
        {"three-byte start codes are not looked for", Buf{0, 0, 1, 0x65, 0x88}, 0, 0xEE},
        {"no start code", Buf{1, 2, 3, 4, 5, 6}, 0, 0xEE},
        {"short", Buf{0, 0, 0}, 0, 0xEE},
        {"empty", Buf{}, 0, 0xEE},
    };
    for (const Case& c : cases) {
        Buf exact(c.buf);
        BYTE bType = 0xEE;
        EXPECT_EQ(GetH264FrameType(exact.data(), static_cast<DWORD>(exact.size()), &bType), c.nResult) << c.szName;
        // Compared on every row, unlike in the MPEG-4 table, so rows that write no type carry 0xEE
        // themselves.
        EXPECT_EQ(bType, c.bType) << c.szName;
    }
}

TEST(GetH264FrameType, StaysWithinTheLengthOfACutSlice) {
    Buf full = Nal({0x41, 0x98, 0x00});
    for (DWORD dwLen = 0; dwLen <= full.size(); ++dwLen) {
        // A separate copy of each length, so that a read past dwLen also leaves the allocation.
        Buf cut(full.begin(), full.begin() + dwLen);
        BYTE bType = 0xEE;
        int n = GetH264FrameType(cut.data(), dwLen, &bType);
        EXPECT_EQ(n, dwLen >= 4 ? 1 : 0) << dwLen;
        // At 6 bytes the slice_type bits are all present in 0x98, yet the type stays unset: as in
        // the ReadUE table, a code with two leading zeros needs one byte more behind the byte of
        // its 1 bit.
        EXPECT_EQ(bType, dwLen >= 7 ? 2 : 0xEE) << dwLen;
    }
}

// ffprobe's picture types of an elementary stream, in coded order.
std::vector<char> FfprobeTypes(const std::string& strPath, const char* szFormat) {
    // The format is forced with -f because a bare elementary stream has no container to tell it
    // by.
    std::string cmd = std::string("ffprobe -v error -f ") + szFormat +
                      " -show_frames -show_entries frame=pict_type,coded_picture_number -of csv=p=0 '" + strPath + "'";
    std::vector<std::pair<int, char>> v;
    FILE* p = popen(cmd.c_str(), "r");
    // An empty list makes the caller's size check fail, as does an ffprobe that prints nothing.
    if (p == nullptr) return {};
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), p) != nullptr) {
        // "P,3" or "3,P" depending on the entry order ffprobe keeps.
        std::string s(szLine);
        size_t nComma = s.find(',');
        if (nComma == std::string::npos) continue;
        std::string a = s.substr(0, nComma), b = s.substr(nComma + 1);
        if (!a.empty() && isalpha(static_cast<unsigned char>(a[0])))
            v.emplace_back(atoi(b.c_str()), a[0]);
        else
            v.emplace_back(atoi(a.c_str()), b[0]);
    }
    pclose(p);
    // ffprobe lists frames in display order. Pairs compare by coded number first, which brings
    // back the order in which the payloads were written.
    std::stable_sort(v.begin(), v.end());
    std::vector<char> types;
    for (auto& e : v) types.push_back(e.second);
    return types;
}

class RecordedFrameTypes : public ::testing::TestWithParam<VideoKind> {};

// The same payloads go two ways, joined into one stream for ffprobe and one by one into the probe,
// and the answers are compared index by index.
TEST_P(RecordedFrameTypes, AgreeWithFfprobe) {
    const bool bH264 = GetParam() == VideoKind::kH264;
    std::string strDir = std::string(QDX_BINARY_DIR) + "/tests/readers/frame_types";
    std::filesystem::create_directories(strDir);
    RecordingOptions opt;
    opt.strOut = strDir + (bH264 ? "/h264.qdx" : "/mpeg4.qdx");
    opt.eVideo = GetParam();
    opt.nFrames = 30;
    opt.nWidth = 176;
    opt.nHeight = 144;
    opt.nGop = 12;
    opt.bKeepPayloads = true;
    RecordingResult res;
    ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    std::string strEs = strDir + (bH264 ? "/h264.es" : "/mpeg4.es");
    std::vector<const RecordedFrame*> video;
    {
        // The inner scope closes and flushes the file before ffprobe opens it.
        std::ofstream es(strEs, std::ios::binary);
        for (const RecordedFrame& f : res.frames) {
            if (!f.bVideo) continue;
            // These pointers refer into res.frames, which must not change while video is in use.
            video.push_back(&f);
            es.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        }
    }
    std::vector<char> types = FfprobeTypes(strEs, bH264 ? "h264" : "m4v");
    // Fatal on a mismatch, because the loop indexes types by the positions of video.
    ASSERT_EQ(types.size(), video.size());
    int nKeys = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const Buf& b = video[i]->bytes;
        BYTE bType = 0;
        int n = bH264 ? GetH264FrameType(b.data(), static_cast<DWORD>(b.size()), &bType)
                      : GetMpeg4VopType(b.data(), static_cast<DWORD>(b.size()), &bType);
        ASSERT_EQ(n, 1) << i;
        // For H.264 both 1 and 3 mark a key frame, while 3 from the MPEG-4 probe is a
        // bidirectional VOP.
        bool bKey = bH264 ? (bType == 1 || bType == 3) : bType == 1;
        EXPECT_EQ(bKey, types[i] == 'I') << "frame " << i << " ffprobe " << types[i] << " probe " << int(bType);
        if (!bH264 && types[i] == 'P') {
            EXPECT_EQ(bType, 2) << i;
        }
        nKeys += bKey;
    }
    // Keeps the comparison from passing on a stream with a lone key frame at its start.
    EXPECT_GE(nKeys, 2) << "the recording has several key frames";
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordedFrameTypes, ::testing::Values(VideoKind::kMpeg4, VideoKind::kH264));

}  // namespace
