// Recordings made by the recording maker, read back through the system's own readers frame for
// frame: each payload must be the bytes the encoder produced, behind the device head where the
// device family writes one.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/audio_adpcm.h"
#include "codec/audio_g711.h"
#include "codec/audio_g726.h"
#include "codec/stream_probe.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/segment_list.h"
#include "tools/recmaker/recording.h"
#include "tools/recmaker/synthetic.h"

namespace {

// The directory lies in the build tree and is not removed afterwards, so a recording from a failed
// test can be examined. Calling this again is harmless, because create_directories accepts a
// directory that exists.
std::string WorkDir() {
    std::string d = std::string(QDX_BINARY_DIR) + "/tests/tools/readback_work";
    std::filesystem::create_directories(d);
    return d;
}

// A handle opened with FILE_FLAG_OVERLAPPED has no usable file pointer. Each read has to carry its
// offset in an OVERLAPPED, as ReadAt and the _OVP loaders do.
HANDLE OpenOverlapped(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// ERROR_IO_PENDING means the read has started, not failed. The TRUE passed to GetOverlappedResult
// then waits for it, which also keeps ov and the buffer alive until the system has finished with
// them. An error gives an empty vector.
std::vector<uint8_t> ReadAt(HANDLE h, DWORD dwOffset, DWORD dwLen) {
    std::vector<uint8_t> v(dwLen);
    OVERLAPPED ov = {};
    ov.Offset = dwOffset;
    DWORD n = 0;
    if (!ReadFile(h, v.data(), dwLen, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return {};
    if (!GetOverlappedResult(h, &ov, &n, TRUE)) return {};
    // A read cut short by the end of the file gives a shorter vector, so the caller's comparison
    // fails instead of matching against zero padding.
    v.resize(n);
    return v;
}

void ExpectJpegDecodes(const std::vector<uint8_t>& b, int w, int h) {
    tjhandle t = tjInitDecompress();
    int jw = 0, jh = 0, sub = 0, cs = 0;
    ASSERT_EQ(tjDecompressHeader3(t, b.data(), b.size(), &jw, &jh, &sub, &cs), 0);
    EXPECT_EQ(jw, w);
    EXPECT_EQ(jh, h);
    // Three bytes per pixel with no row padding, which agrees with the pitch of 0 in the
    // decompress call: there it means width times pixel size.
    std::vector<uint8_t> rgb(static_cast<size_t>(jw) * jh * 3);
    EXPECT_EQ(tjDecompress2(t, b.data(), b.size(), rgb.data(), jw, 0, jh, TJPF_RGB, 0), 0) << tjGetErrorStr2(t);
    tjDestroy(t);
}

// The device head in front of a picture, read field by field as the players read it.
void ExpectDeviceHead(const std::vector<uint8_t>& payload, const RecordedFrame& want, bool bJpeg) {
    // Fatal, so that the fixed offsets read below lie inside the payload. The length counts the
    // head as well as the picture.
    ASSERT_EQ(payload.size(), kDevicePictureHeadLen + want.bytes.size());
    const uint8_t* h = payload.data();
    EXPECT_EQ(h[0] << 16 | h[1] << 8 | h[2], 1);
    EXPECT_EQ(h[3], bJpeg ? 0xD0 : 0xE0);
    EXPECT_NE(h[20] & 0x7F, 0x53) << "'S' would announce a 104-byte head";
    for (int at : {21, 24}) {
        // The length is 22 bits spread over three bytes: 7 bits, then the upper 4 and lower 3 bits
        // of the middle byte, then 8 bits. The remaining two bits, 0x80 and 0x08, must be set and
        // are checked apart. A payload of 5000 bytes reads 80 2B 88: 2 * 2048 + 3 * 256 + 136.
        // Both copies hold the length of the entire payload, head included.
        const uint32_t dwLen = (h[at] & 0x7Fu) << 15 | (h[at + 1] >> 4u) << 11 | (h[at + 1] & 0x07u) << 8 | h[at + 2];
        EXPECT_EQ(dwLen, payload.size()) << "length at " << at;
        EXPECT_EQ(h[at] & 0x80, 0x80);
        EXPECT_EQ(h[at + 1] & 0x08, 0x08);
    }
    DWORD dwTime = 0;
    SYSTEMTIME st = {};
    ASSERT_EQ(QDXBrid_GetTimestamp(h, static_cast<DWORD>(payload.size()), &dwTime, &st), 1);
    // Frame times are in milliseconds and the head's clock runs at 90 kHz, so a frame at 1000
    // carries 90000.
    EXPECT_EQ(dwTime, want.dwTimeStamp * 90);
    // Time stamp 1000 corresponds to the start time 06:07:08, and part seconds are dropped: a
    // frame at 3500 gives 8 + 2 = 10. From 60 on the value carries into the minute checked below.
    // The subtraction is unsigned, so it relies on no time stamp being under 1000.
    const unsigned nSecond = 8 + (want.dwTimeStamp - 1000) / 1000;
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wHour, 6);
    EXPECT_EQ(st.wMinute, 7 + nSecond / 60);
    EXPECT_EQ(st.wSecond, nSecond % 60);
    EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), payload.begin() + kDevicePictureHeadLen));
}

struct Pairing {
    VideoKind eVideo;
    bool bFamily1;  // a DeviceFamily-1 product code: MPEG-4 codec byte 4, pictures behind the device head
    AudioKind eAudio;
};

class Readback : public ::testing::TestWithParam<Pairing> {};

TEST_P(Readback, EveryFrameThroughTheIndexEqualsTheEncoderOutput) {
    const Pairing p = GetParam();
    RecordingOptions opt;
    // The name is built from all three parameters, so instances running side by side do not write
    // the same file.
    opt.strOut = WorkDir() + "/rb_" + std::to_string(static_cast<int>(p.eVideo)) + (p.bFamily1 ? "f1" : "") + "_" +
                 std::to_string(static_cast<int>(p.eAudio)) + ".qdx";
    opt.eVideo = p.eVideo;
    opt.eAudio = p.eAudio;
    opt.nProductCode = p.bFamily1 ? 1 : 0;
    opt.strStart = "2024-03-05 06:07:08";
    opt.nFrames = 10;
    opt.nGop = 4;
    opt.bKeepPayloads = true;
    RecordingResult res;
    ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    // The loop takes the expected frame by record number, so there must be one kept frame for each
    // record, sound and picture alike.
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
    // Record numbers start at 1 and the kept frames at 0, hence frames[n - 1] below.
    for (DWORD n = 1; n <= head.dwIndexCount; ++n) {
        SCOPED_TRACE(n);
        QDX_INDEX_RECORD rec;
        ASSERT_EQ(ReadIndexRecordFull(hIndex, 0, n, &rec), 1);
        // The record's offset points at the packet header. Loading the header moves ov.Offset on
        // to the payload, which is why ReadAt can use it without adding dwHeaderLen.
        ov.Offset = rec.dwOffset;
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        ASSERT_EQ(LoadStreamPacketHeader_OVP(hMedia, &ov, &info, &dwHeaderLen), 1);
        const RecordedFrame& want = res.frames[n - 1];
        EXPECT_EQ(info.dwFrameNo, n);
        EXPECT_EQ(info.bStreamType, want.bCodec);
        EXPECT_EQ(info.dwTimeStamp, want.dwTimeStamp);
        const std::vector<uint8_t> payload = ReadAt(hMedia, ov.Offset, info.dwPayloadLen);
        const bool bHead = want.bVideo && p.bFamily1;
        // Sound packets carry no device head, even in a family 1 recording.
        EXPECT_EQ(want.dwHeadLen, bHead ? kDevicePictureHeadLen : 0u);
        if (bHead)
            ExpectDeviceHead(payload, want, p.eVideo == VideoKind::kJpeg);
        else
            EXPECT_EQ(payload, want.bytes);
        // Decodes the encoder's bytes and not the payload, which may begin with a device head. Two
        // records are enough as a check that the pictures are real JPEGs; the rest are compared by
        // bytes.
        if (want.bCodec == 2 && n <= 2) ExpectJpegDecodes(want.bytes, opt.nWidth, opt.nHeight);
    }
    // Record beyond the last: the index ends there.
    QDX_INDEX_RECORD rec;
    EXPECT_EQ(ReadIndexRecordFull(hIndex, 0, head.dwIndexCount + 1, &rec), 0);
    CloseHandle(hMedia);
    CloseHandle(hIndex);
}

// Six video choices times five audio choices, less the pair with neither, which would have no
// frames: 29 recordings.
std::vector<Pairing> AllPairings() {
    std::vector<Pairing> v;
    const std::pair<VideoKind, bool> videos[] = {{VideoKind::kJpeg, false}, {VideoKind::kJpeg, true},
                                                 {VideoKind::kMpeg4, true}, {VideoKind::kMpeg4, false},
                                                 {VideoKind::kH264, false}, {VideoKind::kNone, false}};
    for (auto [eVideo, bFamily1] : videos)
        for (AudioKind a : {AudioKind::kAdpcm, AudioKind::kMulaw, AudioKind::kPcm8, AudioKind::kG726, AudioKind::kNone})
            if (!(eVideo == VideoKind::kNone && a == AudioKind::kNone)) v.push_back({eVideo, bFamily1, a});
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
    // Twenty-four frames with a split at ten should need three files or more, so the loop has to
    // cross from one media file to the next.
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
        // A negative result is a failure. A result of 1 is the case in which the media file's main
        // header is read and checked before its packets; otherwise the current entry is used as it
        // is.
        int r = CreatePLFile(&list, res.strGroupFile.c_str());
        ASSERT_GE(r, 0);
        HANDLE hMedia = list.pCurr->hMediaFile;
        if (r == 1) {
            QDX_MAIN_HEADER head = {};
            QDX_MAIN_OPTIONS options;
            ASSERT_EQ(LoadMainHeader(hMedia, &head, &options), 1);
            EXPECT_NE(head.dwIndexCount, 0u);
        }
        // The offset counts from the start of the media file, and earlier reads have moved the
        // file pointer, so each packet needs an absolute seek. Loading the packet header then
        // leaves the pointer at the payload.
        SetFilePointer(hMedia, static_cast<LONG>(dwOffset), nullptr, FILE_BEGIN);
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        ASSERT_EQ(LoadStreamPacketHeader(hMedia, &info, &dwHeaderLen), 1);
        std::vector<uint8_t> payload(info.dwPayloadLen);
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(hMedia, payload.data(), info.dwPayloadLen, &n, nullptr));
        EXPECT_EQ(payload, res.frames[k - 1].bytes);
    }
    // CreatePLFile ran once per record, yet the list holds one entry per media file, so returning
    // to a known segment must not add another.
    EXPECT_EQ(list.dwCount, res.mediaFiles.size());
    // The media handles came from the list's entries, so they are left to it; the group file was
    // opened here and is closed here.
    FreeSegmentList(&list);
    CloseHandle(hGroup);
}

}  // namespace

namespace {
// Ten times the logarithm of signal energy over error energy, taken over the shorter of the two
// lengths. The added 1 avoids a division by zero when the samples are identical. A signal energy
// of 1000000 with an error energy of 9999 gives a ratio of 100, or 20 dB. Empty input gives minus
// infinity, so a decoder that produces nothing fails its threshold.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
        signal += double(want[i]) * want[i];
        noise += double(want[i] - got[i]) * (want[i] - got[i]);
    }
    return 10 * std::log10(signal / (noise + 1));
}

std::vector<RecordedFrame> ToneFrames(AudioKind eAudio, const char* szName) {
    RecordingOptions opt;
    opt.strOut = WorkDir() + "/" + szName + ".qdx";
    opt.eVideo = VideoKind::kNone;
    opt.eAudio = eAudio;
    opt.nFrames = 25;  // one second
    opt.bKeepPayloads = true;
    RecordingResult res;
    EXPECT_EQ(MakeRecording(opt, &res), 0) << res.strError;
    return res.frames;
}
}  // namespace

// The audio frames decode with the audio pin's own decoders into the tone they were made from.
TEST(ReadbackAudio, FramesDecodeToTheToneWithTheSystemsDecoders) {
    struct Case {
        AudioKind eAudio;
        const char* szName;
        // Each limit lies about 7 dB below its measured value, which leaves room for small
        // differences but not for a wrong decoder or a shifted stream.
        double dMinDb;  // measured: 21.7, 25.2, 29.4 and 32.8 dB
    } cases[] = {{AudioKind::kAdpcm, "tone_adpcm", 15},
                 {AudioKind::kG726, "tone_g726", 18},
                 {AudioKind::kMulaw, "tone_mulaw", 22},
                 {AudioKind::kPcm8, "tone_pcm8", 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::vector<RecordedFrame> frames = ToneFrames(c.eAudio, c.szName);
        ASSERT_FALSE(frames.empty());
        std::vector<int16_t> decoded;
        CG726Decoder g726;  // one decoder for the whole stream, as the pin keeps it
        for (const RecordedFrame& f : frames) {
            std::vector<BYTE> out(64 * 1024);
            DWORD n = 0;
            if (c.eAudio == AudioKind::kAdpcm) {
                n = ConvertImaAdpcmFrame(f.bytes.data(), static_cast<DWORD>(f.bytes.size()), out.data(),
                                         static_cast<DWORD>(out.size()));
            } else if (c.eAudio == AudioKind::kG726) {
                n = g726.ConvertFrame(f.bytes.data(), static_cast<DWORD>(f.bytes.size()), out.data(),
                                      static_cast<DWORD>(out.size()));
            } else {
                // 8-bit output (mu-law through the pin's table, PCM copied): widen to 16 bits.
                for (BYTE b : f.bytes) {
                    BYTE u = c.eAudio == AudioKind::kMulaw ? MuLawToPcm8[b] : b;
                    // Unsigned 8-bit sound is silent at 128, so that is subtracted before scaling:
                    // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
                    decoded.push_back(static_cast<int16_t>((u - 128) * 256));
                }
                continue;
            }
            const SHORT* p = reinterpret_cast<const SHORT*>(out.data());
            // n counts bytes and the samples are 16 bits wide, so there are n / 2 of them.
            decoded.insert(decoded.end(), p, p + n / 2);
        }
        std::vector<int16_t> tone(decoded.size());
        // The reference tone is made again from sample 0 at the decoded length, so the decoded
        // sound must line up from its first sample; a lost or repeated frame would spoil the
        // ratio.
        MakeToneSweep(0, static_cast<int>(tone.size()), tone.data());
        EXPECT_GT(SnrDb(tone, decoded), c.dMinDb) << "signal to noise in dB";
    }
}
