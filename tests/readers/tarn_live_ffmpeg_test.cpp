// The Tarn live reader against FFmpeg's RTP muxer: H.264 (single units, FU-A fragments and the
// aggregated parameter sets as FFmpeg sends them), MPEG-4 and JPEG (in-band tables) over UDP to
// a loopback port, and the same datagrams behind "$" heads over TCP through a small relay that
// also interleaves audio. The frames the reader composes must decode as the source does: H.264
// and MPEG-4 to the same pictures under FFmpeg, JPEG to the same pixels under libjpeg-turbo.
// A datagram the relay drops loses its frame and the stream resumes at the next key frame.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "readers/tarn_readers.h"
#include "tests/device/fake_device.h"
#include "tests/readers/bytes.h"
#include "tests/readers/live_sockets.h"
#include "tests/readers/socket_pair.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;

// CTest runs each case as a process of its own, several at once: every case makes and reads its
// source and its output under names of its own process, or one case's encode rewrites the file
// another case's sender is reading.
std::string WorkPath(const std::string& name) {
    return std::string(QDX_BINARY_DIR) + "/tests/readers/live_" + std::to_string(getpid()) + "_" + name;
}

std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char ab[4096];
    for (size_t n; (n = fread(ab, 1, sizeof ab, p)) > 0;) out.append(ab, n);
    pclose(p);
    return out;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, const std::vector<Bytes>& frames) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& f : frames)
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// The decoded pictures' checksums, one per frame, as FFmpeg prints them.
std::vector<std::string> PictureSums(const std::string& path, const char* szFormat) {
    const std::string out =
        Run(std::string("ffmpeg -v error -f ") + szFormat + " -i '" + path + "' -f framemd5 - 2>/dev/null");
    std::vector<std::string> sums;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

using Udp = qdxtest::LoopbackUdp;

// FFmpeg sends the file's frames over RTP to the socket (its RTCP to another) at their own pace,
// as a camera would, so that no datagram is lost to a full receive buffer on a busy machine.
class Sender {
public:
    Sender(const std::string& src, const char* szFormat, u_short port, int nPacket = 1200) {
        m_cmd = std::string("ffmpeg -v error -re -f ") + szFormat + " -i '" + src + "' -c copy -f rtp -pkt_size " +
                std::to_string(nPacket) + " 'rtp://127.0.0.1:" + std::to_string(port) +
                "?rtcpport=" + std::to_string(m_rtcp.port) + "' > /dev/null";
        m_thread = std::thread([this] {
            m_nExit = std::system(m_cmd.c_str());
            m_bDone = true;
        });
    }
    ~Sender() { Join(); }
    int Join() {
        if (m_thread.joinable()) m_thread.join();
        return m_nExit;
    }
    bool Done() const { return m_bDone; }

private:
    Udp m_rtcp;
    std::string m_cmd;
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    int m_nExit = -1;
};

bool Readable(SOCKET s, int nMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{nMs / 1000, (nMs % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

struct Composed {
    std::vector<Bytes> video, audio;
    std::vector<BYTE> types;
};

// The reader's steps while its socket is readable; a quiet second after the sender is done ends it.
template <class Step>
void Pump(MediaDataRec* r, SOCKET s, const Sender& sender, Step step, Composed* pOut) {
    for (int nQuiet = 0; nQuiet < 10;) {
        if (!Readable(s, 100)) {
            if (sender.Done()) ++nQuiet;
            continue;
        }
        nQuiet = 0;
        const int n = step();
        if (r->bVideoFrameReady) {
            pOut->video.emplace_back(r->pImageFrame, r->pImageFrame + r->dwImageStrmLen);
            pOut->types.push_back(r->bFrameType);
        }
        if (r->bAudioFrameReady) pOut->audio.emplace_back(r->pAudioFrame, r->pAudioFrame + r->dwAudioStrmLen);
        if (n != 1) break;
    }
}

// After the relay closed its end: the steps take what is still held and end with -1.
template <class Step>
void Drain(MediaDataRec* r, Step step, Composed* pOut) {
    for (int i = 0; i < 1000 && r->hVideoSocket != 0; ++i) {
        const int n = step();
        if (r->bVideoFrameReady) pOut->video.emplace_back(r->pImageFrame, r->pImageFrame + r->dwImageStrmLen);
        if (r->bAudioFrameReady) pOut->audio.emplace_back(r->pAudioFrame, r->pAudioFrame + r->dwAudioStrmLen);
        if (n != 1) break;
    }
}

struct Reader {
    explicit Reader(BYTE bFormat, BYTE bUdp, BYTE bMode = 0) {
        EXPECT_EQ(reader.Init(), 1);
        h = reader.m_pHolder.get();
        h->AllocVideoDataRec();
        h->AllocAudioDataRec();
        r = h->m_pMediaDataRec.get();
        r->bTransportProtocol = 1;
        r->bUdpTransport = bUdp;
        r->bStreamFormat = bFormat;
        r->bStreamMode = bMode;
        r->dwChannel = 2;
    }
    QDXTarnLiveReader reader;
    MediaDataHolder* h;
    MediaDataRec* r;
};

// Forwards the sender's datagrams: to a UDP socket (bTcp false), or behind "$" heads on channel 0
// into a stream socket, with an audio packet (its marker set) on channel 2 and an RTCP packet on
// channel 1 after every tenth one. nDrop: the datagram (counted from 0) left out, or -1.
class Relay {
public:
    Relay(SOCKET from, SOCKET to, bool bTcp, const Sender& sender, int nDrop = -1) {
        m_thread = std::thread([this, from, to, bTcp, nDrop, &sender] {
            std::vector<char> ab(65536);
            sockaddr_in dest{};
            WORD wAudioSeq = 1;
            int nQuiet = 0;
            for (int i = 0; nQuiet < 10;) {
                if (!Readable(from, 100)) {
                    if (sender.Done()) ++nQuiet;
                    continue;
                }
                nQuiet = 0;
                const int n = recv(from, ab.data(), static_cast<int>(ab.size()), 0);
                if (n <= 0) break;
                if (i++ == nDrop) continue;
                if (!bTcp) {
                    send(to, ab.data(), n, 0);
                    continue;
                }
                auto put = [&](BYTE bChannel, const char* p, int nLen) {
                    const char head[4] = {'$', static_cast<char>(bChannel), static_cast<char>(nLen >> 8),
                                          static_cast<char>(nLen)};
                    send(to, head, 4, 0);
                    send(to, p, nLen, 0);
                };
                put(0, ab.data(), n);
                if (i % 10 == 0) {
                    Bytes a{
                        0x80, 0x80, static_cast<BYTE>(wAudioSeq >> 8), static_cast<BYTE>(wAudioSeq), 0, 0, 0, 0, 0, 0,
                        0,    0};
                    ++wAudioSeq;
                    a.resize(12 + 160, static_cast<BYTE>(i));
                    audio.push_back(Bytes(a.begin() + 12, a.end()));
                    put(2, reinterpret_cast<const char*>(a.data()), static_cast<int>(a.size()));
                    const char rtcp[8] = {char(0x80), char(200), 0, 1, 0, 0, 0, 0};
                    put(1, rtcp, 8);
                }
            }
            (void)dest;
            closesocket(to);
        });
    }
    ~Relay() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<Bytes> audio;

private:
    std::thread m_thread;
};

struct Source {
    std::string path;
    const char* szFormat;
};

Source MakeSource(const char* szName, const std::string& encode, const char* szFormat) {
    const std::string path = WorkPath(szName);
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 " + encode +
                            " -f " + szFormat + " '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return {path, szFormat};
}

Source H264Source() {
    return MakeSource("src.h264",
                      "-c:v libx264 -preset veryfast -x264-params keyint=10:bframes=0:threads=1:sliced-threads=0",
                      "h264");
}
Source Mpeg4Source() {
    return MakeSource("src.m4v", "-c:v mpeg4 -g 10 -bf 0 -threads 1", "m4v");
}

TEST(TarnLiveFfmpeg, VideoOverUdpDecodesAsTheSource) {
    const struct {
        const char* szName;
        Source src;
        BYTE bFormat;
        const char* szExt;
    } cases[] = {{"h264", H264Source(), 2, "h264"}, {"mpeg4", Mpeg4Source(), 0, "m4v"}};
    for (const auto& c : cases) {
        Udp udp;
        Reader rd(c.bFormat, 1);
        rd.r->hVideoSocket = udp.Take();
        Sender sender(c.src.path, c.src.szFormat, udp.port);
        Composed out;
        Pump(
            rd.r, rd.r->hVideoSocket, sender, [&] { return rd.reader.ComposeImageFrame(rd.h); }, &out);
        ASSERT_EQ(sender.Join(), 0) << c.szName;
        ASSERT_EQ(out.video.size(), 25u) << c.szName;
        const std::string ours = WorkPath(std::string("ours_udp.") + c.szExt);
        WriteFile(ours, out.video);
        const std::vector<std::string> expected = PictureSums(c.src.path, c.szExt);
        ASSERT_EQ(expected.size(), 25u) << c.szName;
        EXPECT_EQ(PictureSums(ours, c.szExt), expected) << c.szName;
        if (c.bFormat == 0) {
            Bytes all;
            for (const Bytes& f : out.video) all.insert(all.end(), f.begin(), f.end());
            EXPECT_EQ(all, ReadFile(c.src.path)) << "MPEG-4 frames are the encoder's, byte for byte";
        }
        EXPECT_EQ(out.types[0] == 1 || out.types[0] == 3, true) << c.szName;
        EXPECT_EQ(rd.r->stRecordState.bRecording, 1) << c.szName << ": recording starts at the key frame";
    }
}

TEST(TarnLiveFfmpeg, H264OverTcpWithAudioOnOneSocket) {
    const Source src = H264Source();
    Udp udp;
    SOCKET reader = 0, writer = 0;
    ASSERT_TRUE(qdxtest::MakeSocketPair(&reader, &writer));
    Reader rd(2, 0, 1);
    rd.r->hVideoSocket = reader;
    Sender sender(src.path, src.szFormat, udp.port);
    Relay relay(udp.s, writer, true, sender);
    Composed out;
    Pump(
        rd.r, reader, sender, [&] { return rd.reader.ComposeRtspTcpFrame(rd.h); }, &out);
    relay.Join();
    Drain(
        rd.r, [&] { return rd.reader.ComposeRtspTcpFrame(rd.h); }, &out);
    ASSERT_EQ(sender.Join(), 0);
    ASSERT_EQ(out.video.size(), 25u);
    const std::string ours = WorkPath("ours_tcp.h264");
    WriteFile(ours, out.video);
    EXPECT_EQ(PictureSums(ours, "h264"), PictureSums(src.path, "h264"));
    EXPECT_EQ(out.audio, relay.audio);
    EXPECT_EQ(rd.r->stLive.bOtherChannel, 1);
}

TEST(TarnLiveFfmpeg, ADroppedDatagramLosesFramesUntilTheNextKeyFrame) {
    const Source src = H264Source();
    Udp in, out;
    Reader rd(2, 1);
    // The reader's socket is tied to the relay's sending end.
    SOCKET fwd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(out.port);
    ASSERT_EQ(connect(fwd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    rd.r->hVideoSocket = out.Take();
    Sender sender(src.path, src.szFormat, in.port, 600);
    // Datagram 12 lies inside the first group, behind its key frame.
    Relay relay(in.s, fwd, false, sender, 12);
    qdxtest::LogCapture log;
    Composed got;
    Pump(
        rd.r, rd.r->hVideoSocket, sender, [&] { return rd.reader.ComposeImageFrame(rd.h); }, &got);
    relay.Join();
    ASSERT_EQ(sender.Join(), 0);
    EXPECT_TRUE(log.Has("Lose packet process, lose"));
    // Pictures 10 to 24 (the second and third group) come whole; of the first, those before
    // the loss.
    ASSERT_GE(got.video.size(), 15u);
    ASSERT_LT(got.video.size(), 25u);
    const std::string ours = WorkPath("ours_loss.h264");
    WriteFile(ours, got.video);
    const std::vector<std::string> all = PictureSums(src.path, "h264");
    const std::vector<std::string> ourSums = PictureSums(ours, "h264");
    ASSERT_EQ(ourSums.size(), got.video.size());
    const size_t nFirst = got.video.size() - 15;
    std::vector<std::string> expected(all.begin(), all.begin() + static_cast<long>(nFirst));
    expected.insert(expected.end(), all.begin() + 10, all.end());
    EXPECT_EQ(ourSums, expected);
    EXPECT_TRUE(got.types[nFirst] == 1 || got.types[nFirst] == 3) << "the stream resumes at a key frame";
}

// The JPEG pictures of an MJPEG file: each from FF D8 to FF D9.
std::vector<Bytes> SplitJpegs(const Bytes& b) {
    std::vector<Bytes> v;
    size_t at = 0;
    while (at + 1 < b.size()) {
        size_t end = at + 2;
        while (end + 1 < b.size() && !(b[end] == 0xFF && b[end + 1] == 0xD9)) ++end;
        v.emplace_back(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), end + 2)));
        at = end + 2;
    }
    return v;
}

Bytes DecodeJpeg(const Bytes& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    Bytes rgb;
    if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hgt, &sub, &cs) == 0) {
        rgb.resize(static_cast<size_t>(w) * hgt * 3);
        if (tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), w, 0, hgt, TJPF_RGB,
                          0) != 0)
            rgb.clear();
    }
    tjDestroy(h);
    return rgb;
}

// FFmpeg's RTP muxer sends 4:2:0 pictures only; 4:2:2 is rebuilt from libjpeg-turbo's pictures in
// the header-rebuilding tests.
TEST(TarnLiveFfmpeg, JpegWithInBandTablesDecodesToTheSourcePixels) {
    for (const char* szPixels : {"yuvj420p"}) {
        const Source src =
            MakeSource((std::string("live_src_") + szPixels + ".mjpeg").c_str(),
                       std::string("-pix_fmt ") + szPixels + " -c:v mjpeg -huffman default -q:v 4", "mjpeg");
        for (BYTE bUdp : {BYTE{1}, BYTE{0}}) {
            Udp udp;
            Reader rd(1, bUdp);
            SOCKET reader = 0, writer = 0;
            std::unique_ptr<Relay> relay;
            std::unique_ptr<Sender> sender = std::make_unique<Sender>(src.path, src.szFormat, udp.port);
            if (bUdp) {
                rd.r->hVideoSocket = udp.Take();
            } else {
                ASSERT_TRUE(qdxtest::MakeSocketPair(&reader, &writer));
                rd.r->hVideoSocket = reader;
                relay = std::make_unique<Relay>(udp.s, writer, true, *sender);
            }
            Composed out;
            Pump(
                rd.r, rd.r->hVideoSocket, *sender, [&] { return rd.reader.ComposeImageFrame(rd.h); }, &out);
            if (relay) {
                relay->Join();
                Drain(
                    rd.r, [&] { return rd.reader.ComposeImageFrame(rd.h); }, &out);
            }
            ASSERT_EQ(sender->Join(), 0);
            const std::vector<Bytes> pictures = SplitJpegs(ReadFile(src.path));
            ASSERT_EQ(pictures.size(), 25u);
            ASSERT_EQ(out.video.size(), 25u) << szPixels << " udp " << int(bUdp);
            for (size_t i = 0; i < pictures.size(); ++i) {
                const Bytes expected = DecodeJpeg(pictures[i]);
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(DecodeJpeg(out.video[i]), expected) << szPixels << " picture " << i;
            }
        }
    }
}

}  // namespace
