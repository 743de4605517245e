// Recordings made by the recording maker, read back through the system's own readers frame for
// frame: each payload must be the bytes the encoder produced.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/kernel.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/segment_list.h"
#include "tools/qdxrec/recording.h"
#include "tools/qdxrec/synthetic.h"

namespace {

std::string WorkDir() {
    std::string d = std::string(QDX_BINARY_DIR) + "/tests/tools/readback_work";
    std::filesystem::create_directories(d);
    return d;
}

HANDLE OpenOverlapped(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

std::vector<uint8_t> ReadAt(HANDLE h, DWORD dwOffset, DWORD dwLen) {
    std::vector<uint8_t> v(dwLen);
    OVERLAPPED ov = {};
    ov.Offset = dwOffset;
    DWORD n = 0;
    if (!ReadFile(h, v.data(), dwLen, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return {};
    if (!GetOverlappedResult(h, &ov, &n, TRUE)) return {};
    v.resize(n);
    return v;
}

void ExpectJpegDecodes(const std::vector<uint8_t>& b, int w, int h) {
    tjhandle t = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(t, b.data(), b.size(), &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    std::vector<uint8_t> rgb(static_cast<size_t>(jw) * jh * 3);
    EXPECT_EQ(tjDecompress2(t, b.data(), b.size(), rgb.data(), jw, 0, jh, TJPF_RGB, 0), 0) << tjGetErrorStr2(t);
    tjDestroy(t);
}

struct Pairing {
    VideoKind eVideo;
    bool bCodec4;
    AudioKind eAudio;
};

class Readback : public ::testing::TestWithParam<Pairing> {};

TEST_P(Readback, EveryFrameThroughTheIndexEqualsTheEncoderOutput) {
    const Pairing p = GetParam();
    RecordingOptions opt;
    opt.strOut = WorkDir() + "/rb_" + std::to_string(static_cast<int>(p.eVideo)) + (p.bCodec4 ? "c4" : "") + "_" +
                 std::to_string(static_cast<int>(p.eAudio)) + ".qdx";
    opt.eVideo = p.eVideo;
    opt.eAudio = p.eAudio;
    opt.nProductCode = p.bCodec4 ? 1 : 0;
    opt.nFrames = 10;
    opt.nGop = 4;
    opt.bKeepPayloads = true;
    RecordingResult res;
    ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    ASSERT_EQ(res.frames.size(), res.dwFrames);

    HANDLE hIndex = nullptr;
    ASSERT_EQ(OpenIndexFile(&hIndex, opt.strOut.c_str()), 1);
    HANDLE hMedia = OpenOverlapped(opt.strOut);
    ASSERT_NE(hMedia, INVALID_HANDLE_VALUE);
    OVERLAPPED ov = {};
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS options;
    ASSERT_EQ(LoadMainHeader_OVP(hMedia, &ov, &head, &options), 1);
    ASSERT_EQ(head.dwIndexCount, res.dwFrames);
    for (DWORD n = 1; n <= head.dwIndexCount; ++n) {
        SCOPED_TRACE(n);
        QDX_INDEX_RECORD rec;
        ASSERT_EQ(ReadIndexRecordFull(hIndex, 0, n, &rec), 1);
        ov.Offset = rec.dwOffset;
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        ASSERT_EQ(LoadStreamPacketHeader_OVP(hMedia, &ov, &info, &dwHeaderLen), 1);
        const RecordedFrame& want = res.frames[n - 1];
        EXPECT_EQ(info.dwFrameNo, n);
        EXPECT_EQ(info.bStreamType, want.bCodec);
        EXPECT_EQ(info.dwTimeStamp, want.dwTimeStamp);
        EXPECT_EQ(ReadAt(hMedia, ov.Offset, info.dwPayloadLen), want.bytes);
        if (want.bCodec == 2 && n <= 2) ExpectJpegDecodes(want.bytes, opt.nWidth, opt.nHeight);
    }
    // Record beyond the last: the index ends there.
    QDX_INDEX_RECORD rec;
    EXPECT_EQ(ReadIndexRecordFull(hIndex, 0, head.dwIndexCount + 1, &rec), 0);
    CloseHandle(hMedia);
    CloseHandle(hIndex);
}

std::vector<Pairing> AllPairings() {
    std::vector<Pairing> v;
    const std::pair<VideoKind, bool> videos[] = {{VideoKind::kJpeg, false}, {VideoKind::kMpeg4, true},
                                                 {VideoKind::kMpeg4, false}, {VideoKind::kH264, false},
                                                 {VideoKind::kNone, false}};
    for (auto [eVideo, bCodec4] : videos)
        for (AudioKind a : {AudioKind::kAdpcm, AudioKind::kMulaw, AudioKind::kPcm8, AudioKind::kG726, AudioKind::kNone})
            if (!(eVideo == VideoKind::kNone && a == AudioKind::kNone)) v.push_back({eVideo, bCodec4, a});
    return v;
}
INSTANTIATE_TEST_SUITE_P(AllCodecs, Readback, ::testing::ValuesIn(AllPairings()));

// A download of several media files read the way the playback-load thread reads it: the group
// file's records, the media file each names, its head and the packet at the record's offset.
TEST(ReadbackGroup, SeveralMediaFilesThroughTheGroupFile) {
    RecordingOptions opt;
    opt.strOut = WorkDir() + "/rb_group.qdx";
    opt.eVideo = VideoKind::kH264;
    opt.eAudio = AudioKind::kMulaw;
    opt.nFrames = 24;
    opt.nGop = 6;
    opt.nSplitFrames = 10;
    opt.bKeepPayloads = true;
    RecordingResult res;
    ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    ASSERT_GE(res.mediaFiles.size(), 3u);

    HANDLE hGroup = CreateFileA(res.strGroupFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hGroup, INVALID_HANDLE_VALUE);
    QDX_SEGMENT_LIST list;
    for (DWORD k = 1; k <= res.dwFrames; ++k) {
        SCOPED_TRACE(k);
        DWORD dwSegment = 0, dwOffset = 0;
        ASSERT_EQ(ReadIndexRecord(hGroup, 49, &dwSegment, k, &dwOffset), 1);
        list.dwWantedNo = dwSegment;
        int r = CreatePLFile(&list, res.strGroupFile.c_str());
        ASSERT_GE(r, 0);
        HANDLE hMedia = list.pCurr->hMediaFile;
        if (r == 1) {
            QDX_MAIN_HEADER head = {};
            QDX_MAIN_OPTIONS options;
            ASSERT_EQ(LoadMainHeader(hMedia, &head, &options), 1);
            EXPECT_NE(head.dwIndexCount, 0u);
        }
        SetFilePointer(hMedia, static_cast<LONG>(dwOffset), nullptr, FILE_BEGIN);
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        ASSERT_EQ(LoadStreamPacketHeader(hMedia, &info, &dwHeaderLen), 1);
        std::vector<uint8_t> payload(info.dwPayloadLen);
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(hMedia, payload.data(), info.dwPayloadLen, &n, nullptr));
        EXPECT_EQ(payload, res.frames[k - 1].bytes);
    }
    EXPECT_EQ(list.dwCount, res.mediaFiles.size());
    FreeSegmentList(&list);
    CloseHandle(hGroup);
}

}  // namespace

namespace {
// The codec-3 frame decoded the way the audio decoders do it: state from the prefix, one
// integer division per code, low nibble first.
std::vector<int16_t> DecodeAdpcmFrame(const std::vector<uint8_t>& f) {
    static const int16_t kStep[89] = {
        7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97,
        107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
        876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428,
        4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
        22385, 24623, 27086, 29794, 32767};
    static const int kChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
    int predictor = static_cast<int16_t>(f[60] | (f[61] << 8));
    int index = f[62];
    std::vector<int16_t> out;
    for (size_t i = 64; i < f.size(); ++i)
        for (int code : {f[i] & 0xF, f[i] >> 4}) {
            int step = kStep[index];
            index = std::clamp(index + kChange[code], 0, 88);
            int d = ((2 * (code & 7) + 1) * step) / 8;
            predictor = std::clamp(code >= 8 ? predictor - d : predictor + d, -32768, 32767);
            out.push_back(static_cast<int16_t>(predictor));
        }
    return out;
}
}  // namespace

TEST(ReadbackAudio, AdpcmFramesDecodeToTheTone) {
    RecordingOptions opt;
    opt.strOut = WorkDir() + "/rb_adpcm_tone.qdx";
    opt.eVideo = VideoKind::kNone;
    opt.eAudio = AudioKind::kAdpcm;
    opt.nFrames = 25;  // one second
    opt.bKeepPayloads = true;
    RecordingResult res;
    ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    std::vector<int16_t> decoded;
    for (const RecordedFrame& f : res.frames) {
        std::vector<int16_t> d = DecodeAdpcmFrame(f.bytes);
        decoded.insert(decoded.end(), d.begin(), d.end());
    }
    std::vector<int16_t> tone(decoded.size());
    MakeToneSweep(0, static_cast<int>(tone.size()), tone.data());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
        signal += double(tone[i]) * tone[i];
        noise += double(tone[i] - decoded[i]) * (tone[i] - decoded[i]);
    }
    // About 21 dB for this sweep; a wrong nibble order or prefix loses the tone.
    EXPECT_GT(10 * std::log10(signal / noise), 15.0) << "signal to noise in dB";
}
