// Recordings played end to end: the module loaded through the registry, the channel's video pin
// streaming into a sink, every picture compared with FFmpeg's decode of the recorded frames.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/com_host.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/index_reading.h"
#include "tests/integration/integration_support.h"
#include "tools/qdxpb/play_session.h"
#include "tools/recmaker/recording.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

std::string WorkDir(const std::string& strName) {
    return qdx_it::WorkDir("play", strName);
}

// The redirection comes last, so for a command that already ends in "> file" the error text lands
// in that file too. A failure ends only this helper: the calling test goes on with the failure
// recorded.
void RunOrFail(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " 2>&1").c_str()), 0) << cmd;
}

// A file that cannot be opened gives an empty vector instead of an error; the size checks and Psnr
// turn that into a failure later.
Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Peak signal-to-noise ratio in dB over all colour bytes. Missing or differently sized pictures
// give 0 and so fail any threshold, and identical ones give 99, because the division by a zero sum
// has no value. If every byte is off by 4, the result is 10 * log10(65025 / 16), about 36.1, which
// passes the limit of 35 used below; off by 5 gives about 34.2 and fails.
double Psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// With kFfmpegEs the recording is made from an H.264 stream that FFmpeg encodes first; otherwise
// the recorder gets no input stream.
enum class Source { kSynthetic, kFfmpegEs };

// The name also serves as work directory and as test name suffix, so it has to be unique and made
// of letters, digits and underscores.
struct Case {
    const char* szName;
    VideoKind eVideo;
    int nProductCode;  // 1 gives MPEG-4 codec byte 4
    Source eSource;
    BYTE bExpectCodec;
};

// The recorded video frames as one elementary stream, and FFmpeg's upright RGB decode of it.
std::vector<Bytes> ReferencePictures(const RecordingResult& rec, const Case& c, const std::string& dir, int w, int h) {
    const std::string es = dir + "/video.es";
    {
        // The enclosing block closes the stream, and so flushes it, before FFmpeg reads the file.
        std::ofstream f(es, std::ios::binary);
        for (const RecordedFrame& fr : rec.frames)
            if (fr.bVideo)
                f.write(reinterpret_cast<const char*>(fr.bytes.data()), static_cast<std::streamsize>(fr.bytes.size()));
    }
    // A bare elementary stream has no container to identify it, so the format is named explicitly.
    const char* szFormat = c.eVideo == VideoKind::kJpeg ? "mjpeg" : c.eVideo == VideoKind::kH264 ? "h264" : "m4v";
    const std::string raw = dir + "/reference.rgb";
    // JPEG: chroma interpolated as libjpeg's fancy upsampling does, not by the scaler's default.
    const std::string strScale =
        c.eVideo == VideoKind::kJpeg ? "-sws_flags bicubic+accurate_rnd+full_chroma_int+full_chroma_inp" : "";
    // Passthrough keeps FFmpeg from repeating or dropping pictures to fit a frame rate, so picture
    // i stays recorded frame i. The exit status is not looked at: a failed decode shows up as too
    // few pictures, which the callers assert.
    std::system(("ffmpeg -nostdin -v error -y -threads 1 -f " + std::string(szFormat) + " -i '" + es +
                 "' -vsync passthrough " + strScale + " -pix_fmt rgb24 -f rawvideo '" + raw + "' 2>&1")
                    .c_str());
    const Bytes all = ReadAll(raw);
    // For 176 x 144 this is 76032 bytes. An incomplete picture at the end of the output is left
    // out.
    const size_t n = static_cast<size_t>(w) * h * 3;
    std::vector<Bytes> pics;
    for (size_t at = 0; at + n <= all.size(); at += n) pics.emplace_back(all.begin() + at, all.begin() + at + n);
    return pics;
}

// TEST_P and TEST_F share this fixture. The TEST_F tests have no parameter, so they build a Case
// of their own and must not call GetParam.
class PlayTest : public qdx_it::RegisteredModuleTest<::testing::TestWithParam<Case>> {
protected:
    static RecordingResult Make(const Case& c, const std::string& dir, int nFrames, int w, int h) {
        RecordingOptions opt = qdx_it::SmallRecording(dir + "/rec.qdx", c.eVideo, AudioKind::kNone, nFrames, w, h);
        opt.nProductCode = c.nProductCode;
        opt.strTitle = "Gate";
        // The device clock check in the frame test counts on from second 8 of this start time.
        opt.strStart = "2024-03-05 06:07:08";
        // The frames' bytes are needed after recording, for the reference decode and for finding
        // the data to garble.
        opt.bKeepPayloads = true;
        if (c.eSource == Source::kFfmpegEs) {
            opt.strFromEs = dir + "/ffmpeg.h264";
            // Without B-frames (-bf 0) the pictures come out in the order in which they are
            // stored, which the comparison by index needs.
            std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                         std::to_string(h) + ":rate=25 -frames:v " + std::to_string(nFrames) +
                         " -c:v libx264 -profile:v main -bf 0 -g 10 -threads 1 -f h264 '" + opt.strFromEs + "' 2>&1")
                            .c_str());
        }
        return qdx_it::MakeTestRecording(opt);
    }
};

TEST_P(PlayTest, EveryFrameArrivesOnceInOrderLikeFfmpegsDecode) {
    const Case& c = GetParam();
    const std::string dir = WorkDir(c.szName);
    constexpr int kFrames = 40, kW = 176, kH = 144;
    RecordingResult rec = Make(c, dir, kFrames, kW, kH);
    ASSERT_FALSE(rec.mediaFiles.empty());
    std::vector<uint32_t> stamps;
    for (const RecordedFrame& f : rec.frames)
        if (f.bVideo) {
            stamps.push_back(f.dwTimeStamp);
            EXPECT_EQ(f.bCodec, c.bExpectCodec);
        }
    ASSERT_EQ(stamps.size(), static_cast<size_t>(kFrames));
    std::vector<Bytes> ref = ReferencePictures(rec, c, dir, kW, kH);
    ASSERT_EQ(ref.size(), static_cast<size_t>(kFrames)) << "FFmpeg decodes every recorded frame";

    qdxpb_tool::PlayOptions opt;
    // The same string is later compared with the path reported for each frame, so it is made
    // absolute once, here.
    opt.strRecording = fs::absolute(rec.mediaFiles[0]).string();
    // Keeps the picture of each frame; with a larger step the bPicture assertion below would fail.
    opt.nKeepEvery = 1;
    qdxpb_tool::PlayResult r;
    ASSERT_EQ(qdxpb_tool::PlayRecording(opt, &r), 0) << r.strError;

    ASSERT_EQ(r.frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < r.frames.size(); ++i) {
        const qdxpb_tool::PlayedFrame& f = r.frames[i];
        SCOPED_TRACE(i);
        // Frame numbers start at 1, the vector index at 0.
        EXPECT_EQ(f.stInfo.dwFrameNo, i + 1) << "once, in order";
        EXPECT_EQ(f.nChannel, 1);
        ASSERT_TRUE(f.bPicture);
        EXPECT_EQ(f.stInfo.dwWidth, static_cast<DWORD>(kW));
        EXPECT_EQ(f.stInfo.dwHeight, static_cast<DWORD>(kH));
        // The first picture too: the producer sets the channel's output layout before it hands
        // a frame over.
        EXPECT_GE(Psnr(ref[i], f.picture.rgb), 35.0);
        EXPECT_EQ(std::string(f.stInfo.szFilePath), opt.strRecording);
        EXPECT_NE(std::string(f.stInfo.szTitle).find("Gate"), std::string::npos);
        EXPECT_EQ(f.stInfo.bDeviceClockValid, 1);
        EXPECT_EQ(f.stInfo.stDeviceClock.wYear, 2024);
        // Stamps are in milliseconds and the division drops the rest: a frame 1040 ms after the
        // first expects 8 + 1 = 9. There is no carry into the minute, so the recording must stay
        // shorter than 52 seconds.
        EXPECT_EQ(f.stInfo.stDeviceClock.wSecond, 8 + (stamps[i] - stamps[0]) / 1000);
        if (i > 0) {
            EXPECT_GE(f.stInfo.bPlayPercent, r.frames[i - 1].stInfo.bPlayPercent);
        }
    }
    EXPECT_EQ(r.frames.back().stInfo.bPlayPercent, 100);

    // The sink saw the frames stamped by their recorded intervals, times never going back.
    int64_t tLast = 0;
    std::vector<int64_t> durations;
    for (const qdxpb_tool::PlayedSample& s : r.samples) {
        // Samples without a time have nothing to compare and must not reset tLast.
        if (!s.bHasTime) continue;
        EXPECT_GE(s.tStart, tLast);
        EXPECT_GT(s.tEnd, s.tStart);
        tLast = s.tEnd;
        // The sync point flag separates recorded pictures from fillers. Times count in units of
        // 100 ns, so a filler's 2000000 is 200 ms.
        if (s.bSyncPoint) {
            durations.push_back(s.tEnd - s.tStart);
            EXPECT_EQ(s.lLength, kW * kH * 3);
        } else {
            EXPECT_EQ(s.tEnd - s.tStart, 2000000) << "fillers move on by 200 ms";
        }
    }
    // The first frame has no interval (nothing before it): it goes out unmarked.
    ASSERT_EQ(durations.size(), static_cast<size_t>(kFrames - 1));
    // Entry j belongs to the picture with index j + 1, whose length is its distance from the
    // picture before it. A gap of 40 ms becomes 40 * 10000 = 400000 units.
    for (size_t j = 0; j < durations.size(); ++j)
        EXPECT_EQ(durations[j], static_cast<int64_t>(stamps[j + 1] - stamps[j]) * 10000) << "frame " << j + 1;

    int nForwardEnds = 0, nStreamEnds = 0;
    for (const qdxpb_tool::PlayEvent& e : r.events) {
        nForwardEnds += e.nCode == QDXPB_CALL_PLAY_FORWARD_END;
        nStreamEnds += e.nCode == QDXPB_CALL_BREAK_FILE;
        EXPECT_EQ(e.nChannel, 1);
    }
    EXPECT_EQ(nForwardEnds, 1);
    EXPECT_LE(nStreamEnds, 1) << "the data end, played through the index, is reported at most once";
}

// Damages three frames inside one group of pictures and checks that delivery goes on and that the
// pictures are right again from the next key frame.
TEST_F(PlayTest, CorruptFramesInTheMiddleRecoverAtTheNextKeyFrame) {
    const Case c{"h264_corrupt", VideoKind::kH264, 0, Source::kSynthetic, 8};
    const std::string dir = WorkDir(c.szName);
    constexpr int kFrames = 40, kW = 176, kH = 144;
    RecordingResult rec = Make(c, dir, kFrames, kW, kH);
    ASSERT_FALSE(rec.mediaFiles.empty());
    std::vector<Bytes> ref = ReferencePictures(rec, c, dir, kW, kH);
    ASSERT_EQ(ref.size(), static_cast<size_t>(kFrames));
    std::vector<size_t> lengths;
    for (const RecordedFrame& f : rec.frames)
        if (f.bVideo) lengths.push_back(f.bytes.size());

    // Garble the coded data of frames 13 to 15 in the file; their packet headers stay intact.
    HANDLE hIndex = nullptr;
    ASSERT_EQ(OpenIndexFile(&hIndex, rec.mediaFiles[0].c_str()), 1);
    std::vector<DWORD> offsets;
    // Index records are numbered from 1, so offsets[i] belongs to frame i + 1.
    for (DWORD n = 1; n <= static_cast<DWORD>(kFrames); ++n) {
        QDX_INDEX_RECORD r{};
        ASSERT_EQ(ReadIndexRecordFull(hIndex, 0, n, &r), 1);
        offsets.push_back(r.dwOffset);
    }
    CloseHandle(hIndex);
    {
        std::fstream f(rec.mediaFiles[0], std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 12; i < 15; ++i) {
            // There is no audio in this recording, so a frame's data ends where the next record
            // begins. Counting back from there avoids having to know the header's size. With an
            // end of 5000 and a length of 900, changes start at 4106, leaving the first 6 coded
            // bytes as they were.
            const std::streamoff end = offsets[static_cast<size_t>(i) + 1];
            const std::streamoff start = end - static_cast<std::streamoff>(lengths[static_cast<size_t>(i)]) + 6;
            for (std::streamoff at = start; at < end; at += 3) {
                f.seekg(at);
                char b = 0;
                f.read(&b, 1);
                // XOR with a non-zero value changes the byte whatever it was.
                b = static_cast<char>(b ^ 0x5A);
                // A file stream needs a seek between reading and writing, and the read has moved
                // the position on by one.
                f.seekp(at);
                f.write(&b, 1);
            }
        }
    }
    qdxpb_tool::PlayOptions opt;
    opt.strRecording = fs::absolute(rec.mediaFiles[0]).string();
    opt.nKeepEvery = 1;
    qdxpb_tool::PlayResult r;
    ASSERT_EQ(qdxpb_tool::PlayRecording(opt, &r), 0) << r.strError;
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(kFrames)) << "the pin keeps delivering";
    for (size_t i = 0; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].stInfo.dwFrameNo, i + 1);
    // Index 20 is frame 21, the first key frame after the damage with a key frame every ten
    // frames. Frames before it are checked only for their number, since those after the damage may
    // be predicted from garbled pictures.
    for (size_t i = 20; i < r.frames.size(); ++i) {
        ASSERT_TRUE(r.frames[i].bPicture) << i;
        EXPECT_GE(Psnr(ref[i], r.frames[i].picture.rgb), 35.0) << "frame " << i << " after the next key frame";
    }
}

TEST_F(PlayTest, ToolWritesUprightPicturesAndASummary) {
    const Case c{"tool", VideoKind::kH264, 0, Source::kSynthetic, 8};
    const std::string dir = WorkDir(c.szName);
    constexpr int kW = 176, kH = 144;
    RecordingResult rec = Make(c, dir, 20, kW, kH);
    ASSERT_FALSE(rec.mediaFiles.empty());
    std::vector<Bytes> ref = ReferencePictures(rec, c, dir, kW, kH);
    ASSERT_EQ(ref.size(), 20u);
    const std::string tool = std::string("'") + QDXPB_TOOL_PATH + "'";
    const std::string frames = dir + "/frames";
    // Every fifth of the first 12 pictures is written, which gives three files numbered from 1
    // without gaps.
    RunOrFail(tool + " play '" + rec.mediaFiles[0] + "' --frames '" + frames + "' --every 5 --until 12 > '" + dir +
              "/play.txt'");
    RunOrFail(tool + " info '" + rec.mediaFiles[0] + "' > '" + dir + "/info.txt'");
    // Runs to the end of the recording, because the forward-end event is looked for in this
    // output.
    RunOrFail(tool + " play '" + rec.mediaFiles[0] + "' > '" + dir + "/whole.txt'");
    // Pictures 1, 6 and 11 of the 12 shown.
    EXPECT_TRUE(fs::exists(frames + "/000003.png"));
    EXPECT_FALSE(fs::exists(frames + "/000004.png"));
    for (int n = 1; n <= 3; ++n) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "/%06d.png", n);
        const std::string raw = dir + "/png.rgb";
        RunOrFail("ffmpeg -nostdin -v error -y -i '" + frames + sz + "' -pix_fmt rgb24 -f rawvideo '" + raw + "'");
        // File n shows the picture with index 5 * (n - 1), so files 2 and 3 are compared with
        // ref[5] and ref[10]. The first file is checked only for its size.
        if (n > 1)
            EXPECT_GE(Psnr(ref[static_cast<size_t>(5 * (n - 1))], ReadAll(raw)), 35.0) << sz;
        else
            EXPECT_EQ(ReadAll(raw).size(), static_cast<size_t>(kW * kH * 3));
    }
    std::string play, info, whole;
    {
        Bytes w = ReadAll(dir + "/whole.txt");
        whole.assign(w.begin(), w.end());
        Bytes b = ReadAll(dir + "/play.txt");
        play.assign(b.begin(), b.end());
        b = ReadAll(dir + "/info.txt");
        info.assign(b.begin(), b.end());
    }
    EXPECT_NE(
        whole.find("event channel=1 code=1 QDXPB_CALL_PLAY_FORWARD_END text=\"File.Path=" + rec.mediaFiles[0] + "\""),
        std::string::npos)
        << whole;
    // Quiet by default: nothing of the module's log comes before the tool's own lines.
    EXPECT_EQ(whole.rfind("event channel=1 code=1 ", 0), 0u) << whole;
    EXPECT_NE(whole.find("\nframes=20 fillers="), std::string::npos) << whole;
    EXPECT_EQ(play.rfind("frames=12 fillers=", 0), 0u) << play;
    EXPECT_NE(play.find(" fps="), std::string::npos);
    // Two key frames in 20 records fit the group length of ten on which the corruption test
    // relies.
    EXPECT_NE(info.find("index: consistent records=20 key-frames=2"), std::string::npos) << info;
    EXPECT_NE(info.find("title=\"CH1.Title=Gate\\n\""), std::string::npos) << info;
}

// The two MPEG-4 cases differ only in the product code, which changes the expected codec byte from
// 1 to 4.
INSTANTIATE_TEST_SUITE_P(Codecs, PlayTest,
                         ::testing::Values(Case{"jpeg", VideoKind::kJpeg, 0, Source::kSynthetic, 2},
                                           Case{"mpeg4_codec1", VideoKind::kMpeg4, 0, Source::kSynthetic, 1},
                                           Case{"mpeg4_codec4", VideoKind::kMpeg4, 1, Source::kSynthetic, 4},
                                           Case{"h264", VideoKind::kH264, 0, Source::kSynthetic, 8},
                                           Case{"h264_ffmpeg_es", VideoKind::kH264, 0, Source::kFfmpegEs, 8}),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
