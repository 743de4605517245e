// The Tarn live reader over socket pairs and scripted devices: the device's HTTP stream and its
// Video.cgi stream with the in-band texts, RTP over TCP behind "$" heads (video on its own
// socket, and video with audio, RTCP, noise and an RTSP reply on one), the audio sent to the
// Audio.cgi page, the rate report, and the RTSP session's frames and channel rotation through a
// test double of the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtsp_session.h"
#include "platform/test_hooks.h"
#include "readers/extension_record.h"
#include "readers/rtp_packet.h"
#include "readers/tarn_readers.h"
#include "tests/device/fake_device.h"
#include "tests/readers/bytes.h"
#include "tests/readers/live_sockets.h"
#include "tests/readers/socket_pair.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::FakeDevice;
using qdxtest::PutBig16;
using qdxtest::PutBig32;

// One frame copied out of the reader as it was announced. Sound has no recording mark of its own,
// so audio entries carry 0 in bRecording.
struct Frame {
    bool bVideo;
    Bytes bytes;
    DWORD dwTime;
    BYTE bRecording;
};

// Runs a live reader against one end of a socket pair while the rig plays the device on the other
// end. The reader's holder owns the records; h and r are borrowed pointers into it and stay valid
// only as long as the reader keeps that holder.
class TarnRig {
public:
    // The four arguments choose which stream layout the reader expects, and they must be in the
    // record before the first step. Both data records are allocated here, so a test may write to
    // the receive buffer at once, before anything has come over the socket.
    TarnRig(BYTE bProtocol, BYTE bUdp, BYTE bMode, BYTE bFormat) {
        EXPECT_EQ(reader.Init(), 1);
        h = reader.m_pHolder.get();
        h->AllocVideoDataRec();
        h->AllocAudioDataRec();
        r = h->m_pMediaDataRec.get();
        r->bTransportProtocol = bProtocol;
        r->bUdpTransport = bUdp;
        r->bStreamMode = bMode;
        r->bStreamFormat = bFormat;
        r->dwChannel = 5;
        EXPECT_TRUE(qdxtest::MakeSocketPair(&r->hVideoSocket, &m_device));
    }
    ~TarnRig() { CloseDevice(); }
    // A failed ASSERT in a void helper leaves only this helper, so the calling test carries on and
    // fails later on its own checks.
    void SendBytes(const Bytes& b) { ASSERT_TRUE(qdxtest::SendAll(m_device, b)); }
    // Run closes the device end and the destructor comes here again. Setting the socket to 0 keeps
    // the second call from closing a handle that is already gone.
    void CloseDevice() {
        if (m_device != 0) closesocket(m_device);
        m_device = 0;
    }
    SOCKET Device() const { return m_device; }
    // Sends the whole wire and closes the device end before the first step, so a single thread is
    // enough and the reader meets the end of the stream right after the last byte. Returns the
    // first result other than 1; the tests expect -1 for the closed connection and 0 for refused
    // data.
    template <class Step>
    int Run(const Bytes& wire, Step step) {
        SendBytes(wire);
        CloseDevice();
        int n = 1;
        // The bound ends a step that keeps returning 1 without getting anywhere, so such a fault
        // shows as a failed check and not as a hang.
        for (int i = 0; i < 100000 && n == 1; ++i) {
            n = step();
            // The ready marks are looked at even when the step has just returned something other
            // than 1, so a frame finished by the last step still counts. Nothing clears them here:
            // a step has to reset them itself or the same frame would be collected twice.
            if (r->bVideoFrameReady)
                frames.push_back({true, Bytes(r->pImageFrame, r->pImageFrame + r->dwImageStrmLen),
                                  r->dwImageCurrTimeStamp, r->stRecordState.bRecording});
            if (r->bAudioFrameReady)
                frames.push_back(
                    {false, Bytes(r->pAudioFrame, r->pAudioFrame + r->dwAudioStrmLen), r->dwAudioCurrTimeStamp, 0});
        }
        return n;
    }
    // Arrival order is kept within each kind, but how video and sound were interleaved can only be
    // seen in frames itself.
    std::vector<Bytes> Video() const {
        std::vector<Bytes> v;
        for (const Frame& f : frames)
            if (f.bVideo) v.push_back(f.bytes);
        return v;
    }
    std::vector<Bytes> Audio() const {
        std::vector<Bytes> v;
        for (const Frame& f : frames)
            if (!f.bVideo) v.push_back(f.bytes);
        return v;
    }

    QDXTarnLiveReader reader;
    MediaDataHolder* h = nullptr;
    MediaDataRec* r = nullptr;
    std::vector<Frame> frames;

private:
    SOCKET m_device = 0;
};

Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// One part of the device's HTTP stream. The length is taken from the body, so parts can be joined
// end to end and the reader finds each border from Content-Length alone.
Bytes StreamPart(const Bytes& body) {
    return Cat({Str("HTTP/1.1 200 OK\r\nContent-Type: video/mpeg4\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n"),
                body});
}

// Encodes n small pictures with a key frame every nGop frames: 5 frames with nGop 3 come out as
// key, P, P, key, P. Each is then given the device's frame form, which is what the readers are
// expected to hand back byte for byte.
std::vector<Bytes> Mpeg4Frames(int n, int nGop) {
    std::string err;
    const std::vector<qdxtest::EncodedFrame> enc = qdxtest::EncodeFrames("mpeg4", 176, 144, n, nGop, &err);
    EXPECT_EQ(enc.size(), static_cast<size_t>(n)) << err;
    std::vector<Bytes> v;
    for (const auto& e : enc) v.push_back(qdxtest::DeviceMpeg4Frame(e.bytes));
    return v;
}

TEST(TarnLiveHttpStream, PartsBecomeFrames) {
    const std::vector<Bytes> frames = Mpeg4Frames(4, 2);
    Bytes wire;
    for (const Bytes& f : frames) wire = Cat({wire, StreamPart(f)});
    TarnRig rig(0, 0, 0, 0);
    // The login left the stream's first bytes behind its reply head in the receive buffer.
    VideoDataRec& v = *rig.h->m_pVideoDataRec;
    // The first 100 bytes are placed in the buffer and the socket delivers the rest from byte 100
    // on. The reader has to join the two, or the first part would be cut in the middle.
    memcpy(v.baRecvBuffer, wire.data(), 100);
    v.dwRecvPacketLen = 100;
    EXPECT_EQ(rig.Run(Bytes(wire.begin() + 100, wire.end()), [&] { return rig.reader.ComposeImageFrame(rig.h); }), -1);
    EXPECT_EQ(rig.Video(), frames);
    EXPECT_EQ(rig.frames.front().bRecording, 1);
}

// The announced length alone must lead to the refusal: only 3000 of the 143360 bytes are sent. The
// result 0, not the -1 of a closed connection, shows that the reader stopped by itself, and it
// also marks the stream as stopped and gives up its socket.
TEST(TarnLiveHttpStream, APartBeyondTheFrameAreaIsRefused) {
    TarnRig rig(0, 0, 0, 0);
    const Bytes wire = Str("HTTP/1.1 200 OK\r\nContent-Length: 143360\r\n\r\n" + std::string(3000, 'x'));
    EXPECT_EQ(rig.Run(wire, [&] { return rig.reader.ComposeImageFrame(rig.h); }), 0);
    EXPECT_EQ(rig.r->bStreamStop, 1);
    EXPECT_EQ(rig.r->hVideoSocket, 0u);
}

TEST(TarnLiveCgiStream, KeepViewTexts) {
    struct Case {
        const char* szName;
        std::string text;
        // The expected result of the step. A negative status in the text comes through unchanged,
        // as -3 does, while a status of 0 that is not followed by OK gives 0.
        int nResult;
        BYTE bKeepAlive, bConfig;
    };
    const Case cases[] = {
        {"alive", "KeepView=Alive\r\n", 1, 1, 0},
        {"start with a good status", "0\nOK\nKeepView=Start\nVideo.Framerate=30\n", 1, 0, 1},
        {"start with status 1", "1\nKeepView=Start\n", 1, 0, 1},
        {"start with a device error", "-3\nERROR: Unknown action.\nKeepView=Start\n", -3, 0, 0},
        {"start without OK", "0\nNO\nKeepView=Start\n", 0, 0, 0},
        {"other text", "Status=normal\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rig for each text keeps the marks set by one case from being seen in the next.
        TarnRig rig(0, 0, 0, 0);
        const Bytes part = StreamPart(Str(c.text));
        rig.SendBytes(part);
        qdxtest::LogCapture log;
        EXPECT_EQ(rig.reader.ComposeCgiStreamFrame(rig.h, 1), c.nResult) << c.szName;
        EXPECT_EQ(rig.r->bVideoFrameReady, 1) << c.szName;
        // The text is read back as a C string, so this also checks that the reader puts a zero
        // byte behind the last received one.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.r->pImageFrame)), c.text) << c.szName;
        EXPECT_EQ(rig.r->stLive.bKeepAliveMark, c.bKeepAlive) << c.szName;
        EXPECT_EQ(rig.r->stLive.bConfigMark, c.bConfig) << c.szName;
        if (c.nResult == 0) {
            EXPECT_TRUE(log.Has("PasringConfigCgiToRec error")) << c.szName;
        }
    }
    // Mode 0 works on the bytes already held and receives nothing.
    TarnRig rig(0, 0, 0, 0);
    const Bytes part = StreamPart(Str("KeepView=Alive\r\n"));
    VideoDataRec& v = *rig.h->m_pVideoDataRec;
    memcpy(v.baRecvBuffer, part.data(), part.size());
    v.dwRecvPacketLen = static_cast<int32_t>(part.size());
    EXPECT_EQ(rig.reader.ComposeCgiStreamFrame(rig.h, 0), 1);
    EXPECT_EQ(rig.r->stLive.bKeepAliveMark, 1);
    // The first call has used up the held part. The device end is still open and silent, so a call
    // that tried to receive would have nothing to read.
    EXPECT_EQ(rig.reader.ComposeCgiStreamFrame(rig.h, 0), 1) << "nothing held, nothing received";
}

// RTP packets of a frame: payload pieces of nPiece bytes, the marker on the last.
std::vector<Bytes> RtpPackets(const Bytes& frame, WORD* pwSeq, DWORD dwTime, size_t nPiece, BYTE bType = 96) {
    std::vector<Bytes> v;
    // A frame of 1500 bytes with nPiece 700 gives pieces at 0, 700 and 1400; the last has 100
    // bytes and the marker, since 1400 + 700 reaches the end. An empty frame gives no packet at
    // all.
    for (size_t at = 0; at < frame.size(); at += nPiece) {
        const bool bLast = at + nPiece >= frame.size();
        // 0x80 is RTP version 2 without padding, extension or CSRCs, which makes the head 12 bytes
        // long. Type 96 with the marker becomes 0xE0.
        Bytes p{0x80, static_cast<BYTE>((bLast ? 0x80 : 0) | bType)};
        // The count goes on through the pointer from one frame to the next, as a receiver detects
        // loss by gaps in it. As a WORD it wraps from 65535 to 0.
        PutBig16(p, (*pwSeq)++);
        PutBig32(p, dwTime);
        PutBig32(p, 0xABCDEF01);
        v.push_back(Cat({p, Bytes(frame.begin() + at, frame.begin() + std::min(frame.size(), at + nPiece))}));
    }
    return v;
}
// Puts the four-byte head of RTP over TCP in front of a packet. The length leaves out these four
// bytes: a piece of 700 bytes with its RTP head is 712, written as 02 C8.
Bytes Interleaved(BYTE bChannel, const Bytes& packet) {
    Bytes h{'$', bChannel};
    PutBig16(h, static_cast<DWORD>(packet.size()));
    return Cat({h, packet});
}

TEST(TarnLiveRtpTcp, VideoOnItsOwnSocket) {
    const std::vector<Bytes> frames = Mpeg4Frames(4, 2);
    Bytes wire;
    // Starts six numbers before the wrap, so a seventh packet would be number 0. The step from
    // 65535 to 0 must not be taken for a loss.
    WORD wSeq = 65530;
    for (size_t i = 0; i < frames.size(); ++i)
        for (const Bytes& p : RtpPackets(frames[i], &wSeq, static_cast<DWORD>(3600 * i), 700))
            wire = Cat({wire, Interleaved(0, p)});
    TarnRig rig(1, 0, 0, 0);
    EXPECT_EQ(rig.Run(wire, [&] { return rig.reader.ComposeImageFrame(rig.h); }), -1);
    EXPECT_EQ(rig.Video(), frames);
    // The times were sent as 3600 * i ticks of a 90 kHz clock, so frame 1 has to come out at 3600
    // / 90 = 40 ms and frame 2 at 80 ms.
    for (size_t i = 0; i < rig.frames.size(); ++i) EXPECT_EQ(rig.frames[i].dwTime, 40 * i) << "RTP time / 90";
}

TEST(TarnLiveRtpTcp, ALostPacketLosesTheFrameUntilAKeyFrame) {
    const std::vector<Bytes> frames = Mpeg4Frames(5, 3);  // key, P, P, key, P
    Bytes wire;
    WORD wSeq = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<Bytes> packets = RtpPackets(frames[i], &wSeq, static_cast<DWORD>(3600 * i), 300);
        // Each frame needs at least two packets here. With only one, erasing the second below
        // would be out of range.
        ASSERT_GE(packets.size(), 2u);
        // The packet is taken out after numbering, so the wire shows a real gap in the sequence.
        // If the frame has just two packets its marker goes too, and the loss first shows at the
        // next frame's packet.
        if (i == 1) packets.erase(packets.begin() + 1);  // the P frame's second packet is lost
        for (const Bytes& p : packets) wire = Cat({wire, Interleaved(0, p)});
    }
    TarnRig rig(1, 0, 0, 0);
    qdxtest::LogCapture log;
    rig.Run(wire, [&] { return rig.reader.ComposeImageFrame(rig.h); });
    EXPECT_TRUE(log.Has("lose P frame"));
    // Frame 1 is incomplete and frame 2 is a P frame that builds on it, so neither may come out.
    // Frame 3 is a key frame and needs no earlier picture.
    EXPECT_EQ(rig.Video(), (std::vector<Bytes>{frames[0], frames[3], frames[4]}))
        << "the second P frame waits for the key";
}

TEST(TarnLiveRtpTcp, VideoAndAudioOnOneSocket) {
    const std::vector<Bytes> frames = Mpeg4Frames(3, 2);
    std::vector<Bytes> sounds;
    Bytes wire = {0x11, 0x22, 0x33};  // noise before the first head
    // Video and sound are separate RTP streams with their own counts. A reader that used one
    // counter for both would see a loss at every change between them.
    WORD wVideoSeq = 10, wAudioSeq = 500;
    for (size_t i = 0; i < frames.size(); ++i) {
        for (const Bytes& p : RtpPackets(frames[i], &wVideoSeq, static_cast<DWORD>(3600 * i), 900))
            wire = Cat({wire, Interleaved(0, p)});
        // Every sound has its own fill byte (0x40, 0x41, 0x42), so swapped or repeated frames fail
        // the comparison. At 320 bytes it fits in one piece of 400, so its only packet has the
        // marker.
        sounds.emplace_back(320, static_cast<BYTE>(0x40 + i));
        for (const Bytes& p : RtpPackets(sounds.back(), &wAudioSeq, static_cast<DWORD>(320 * i), 400, 0))
            wire = Cat({wire, Interleaved(2, p)});
        wire = Cat({wire, Interleaved(1, Bytes(28, 0x81))});  // RTCP
        // A reply to an RTSP request arrives on the same socket without a "$" head. The reader has
        // to step over it and find the next packet, because frame 2 and its sound follow.
        if (i == 1) wire = Cat({wire, Str("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n")});
    }
    TarnRig rig(1, 0, 1, 0);
    EXPECT_EQ(rig.Run(wire, [&] { return rig.reader.ComposeRtspTcpFrame(rig.h); }), -1);
    EXPECT_EQ(rig.Video(), frames);
    EXPECT_EQ(rig.Audio(), sounds);
    EXPECT_EQ(rig.r->stLive.bOtherChannel, 1);
}

TEST(TarnLiveRtpTcp, PacketsThatFailTheStep) {
    struct Case {
        const char* szName;
        Bytes wire;
        const char* szLog;
    };
    WORD wSeq = 1;
    // A well-formed packet of six payload bytes, used as the good start of the case where the
    // bytes behind it are wrong.
    const Bytes ok = Interleaved(0, RtpPackets(Bytes{0, 0, 1, 0xB6, 0x10, 0x20}, &wSeq, 0, 100)[0]);
    // Each wire breaks one rule. 0x40 has version 1 in its top two bits. 0x8F announces 15 CSRCs,
    // which would need 12 + 60 = 72 bytes in a packet of 16. Unlike the noise before a first head,
    // "xyz" behind a complete packet is refused.
    const Case cases[] = {
        {"version 1", Interleaved(0, Bytes{0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xB6}), "load RTPHeader error"},
        {"CSRCs beyond the packet", Interleaved(0, Bytes{0x8F, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xB6}),
         "load RTPHeader error"},
        {"channel 6", Interleaved(6, Bytes(20, 0)), "load RTPHeader error"},
        {"bytes behind a packet that begin no packet", Cat({ok, Str("xyz")}), "!= 0x24"},
        {"an audio frame beyond its area", [] {
             WORD w = 1;
             Bytes b;
             // 9000 bytes in pieces of 1000 make nine packets with the marker on the last only, so
             // the reader keeps adding to one audio frame until its area is full.
             for (const Bytes& p : RtpPackets(Bytes(9000, 0x55), &w, 0, 1000, 0)) b = Cat({b, Interleaved(2, p)});
             return b;
         }(), "audio frame len is overflow"},
    };
    for (const Case& c : cases) {
        TarnRig rig(1, 0, 1, 0);
        qdxtest::LogCapture log;
        // 0 and not -1: the reader must refuse the data before it gets as far as noticing that the
        // device end is closed.
        EXPECT_EQ(rig.Run(c.wire, [&] { return rig.reader.ComposeRtspTcpFrame(rig.h); }), 0) << c.szName;
        EXPECT_TRUE(log.Has(c.szLog)) << c.szName;
        EXPECT_EQ(rig.r->bStreamStop, 1) << c.szName;
    }
}

TEST(TarnLiveRateReport, BytesOverTcpAndUdp) {
    TarnRig tcp(1, 0, 1, 0);
    // The report holds whole numbers cut off, not rounded: 25.7 is sent as 25 and 512.9 as 512.
    tcp.r->fFrameRate = 25.7f;
    tcp.r->fBitRate = 512.9f;
    EXPECT_EQ(tcp.reader.SendRateReport(tcp.h), 0) << "no report channel seen yet";
    char ab[64];
    // The short wait checks that the refused report left nothing on the wire, not even a head.
    EXPECT_EQ(qdxtest::RecvSome(tcp.Device(), ab, sizeof ab, 50), 0);
    DWORD dwLen = 0;
    const Bytes rtcp = Interleaved(3, Bytes(8, 0));
    // Only the four head bytes are parsed. Seeing channel 3 there is what gives the report its
    // channel, and the bytes below start with "$" and 03 accordingly.
    ASSERT_EQ(tcp.reader.ParserInterleaveHead(rtcp.data(), 4, tcp.h, &dwLen), 1);
    ASSERT_EQ(tcp.reader.SendRateReport(tcp.h), 1);
    const int n = qdxtest::RecvSome(tcp.Device(), ab, sizeof ab, 500);
    // The length 0x12 is 18: the 17 characters of the text and its closing zero, which is sent as
    // well. Both strings are built with explicit lengths because they contain zero bytes.
    EXPECT_EQ(std::string(ab, n), std::string("$\x03\x00\x12", 4) + std::string("FR:25;DR:512kbps;\0", 18));

    // Over UDP the same text goes out without a "$" head, and no channel has to be seen first.
    TarnRig udp(1, 1, 0, 0);
    udp.r->fFrameRate = 25;
    udp.r->fBitRate = 512;
    ASSERT_EQ(udp.reader.SendRateReport(udp.h), 1);
    const int m = qdxtest::RecvSome(udp.Device(), ab, sizeof ab, 500);
    EXPECT_EQ(std::string(ab, m), std::string("FR:25;DR:512kbps;\0", 18));
}

TEST(TarnLiveAudioOut, TheAudioPageCarriesTheSound) {
    platform::ScopedWaitScale scale(1, 100);
    for (WORD wCode : {WORD{21}, WORD{23}}) {
        // The filler's size depends on the product code: 500 bytes for 23 and 1000 for 21.
        const size_t nFiller = wCode == 23 ? 500 : 1000;
        FakeDevice device;
        // The script reads exactly the three sound bytes and the filler after its reply. Reaching
        // that count is what makes the device close, which the end of the test depends on.
        device.AddConnection({qdxtest::ReadRequest(),
                              qdxtest::Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0\nOK\n"),
                              qdxtest::ReadBytes(3 + nFiller)});
        device.Start();
        QDXTarnLiveReader reader;
        ASSERT_EQ(reader.Init(), 1);
        MediaDataHolder* h = reader.m_pHolder.get();
        h->AllocAudioDataRec();
        MediaDataRec* r = h->m_pMediaDataRec.get();
        snprintf(r->szHost, sizeof r->szHost, "127.0.0.1");
        r->dwPort = device.Port();
        r->wProductCode = wCode;
        qdxtest::LogCapture log;
        ASSERT_EQ(reader.AudioOutLogin(h), 1);
        EXPECT_TRUE(log.Has("AudioOutLogin out, nResult=1."));
        EXPECT_EQ(r->hCmdSocket, 0u);
        ASSERT_NE(r->hAudioOutSocket, 0u);
        // The three bytes differ, so the filler can only match if it repeats the last one.
        const BYTE abSound[3] = {0x10, 0x20, 0x7F};
        EXPECT_EQ(reader.ComposeAudioOutFrame(h, abSound, 3), 1);
        EXPECT_EQ(reader.ComposeAudioOutFrame(h, nullptr, 0), 1) << "a filler of the last byte";
        const std::string sound = std::string("\x10\x20\x7F", 3) + std::string(nFiller, '\x7F');
        std::string got;
        // The device reads on its own thread, so the test polls for up to five seconds. It
        // compares the tail because the login request stands in front of the sound.
        for (int i = 0; i < 500; ++i) {
            got = device.Received(0);
            if (got.size() >= sound.size() && got.compare(got.size() - sound.size(), sound.size(), sound) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(got.find("POST /cgi-bin/supervisor/Audio.cgi HTTP/1.1"), std::string::npos) << got.substr(0, 80);
        EXPECT_NE(got.find("action=transmit&mode=mono&sample_bits=8&sample_rate=8000"), std::string::npos);
        // Guards the substr below, whose start would wrap to a huge value if fewer bytes had
        // arrived.
        ASSERT_GE(got.size(), sound.size());
        EXPECT_EQ(got.substr(got.size() - sound.size()), sound);
        // The device has read what it expected and closes the connection.
        int nLast = 1;
        // A send just after the peer has closed can still succeed, because the system accepts the
        // bytes before it learns of the close. The sound is therefore repeated until a send fails.
        for (int i = 0; i < 500 && nLast == 1; ++i) {
            nLast = reader.ComposeAudioOutFrame(h, abSound, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(nLast, -1) << "the device closed the connection";
        device.Stop();
    }
}

// The RTSP session as a test double: it records the parameters it is asked to send and hands
// over what a test leaves in it.
class FakeRtsp : public CRtsp {
public:
    // The request is noted before the answer is chosen, so refused requests appear in sent too.
    int setparamRTSP(const char*, uint16_t, const char* szParam) override {
        sent.emplace_back(szParam);
        return bAccept ? 1 : 0;
    }
    int closeRTSP() override {
        ++nClosed;
        return 1;
    }
    std::vector<std::string> sent;
    bool bAccept = true;
    int nClosed = 0;
};

// The time shown to the reader, in nanoseconds. It is global because the counter source is a plain
// function pointer and can carry no state.
std::atomic<LONGLONG> g_nNowNs{0};
LONGLONG FakeCounter() {
    return g_nNowNs.load();
}

// A live reader of the product code whose holder owns a session double (returned).
FakeRtsp* WithSession(QDXTarnLiveReader& reader, WORD wCode) {
    EXPECT_EQ(reader.Init(), 1);
    auto session = std::make_unique<FakeRtsp>();
    FakeRtsp* p = session.get();
    reader.m_pHolder->m_pRtspSession = std::move(session);
    reader.m_pHolder->m_pMediaDataRec->wProductCode = wCode;
    return p;
}

TEST(TarnLiveRotation, SingleAndQuadGroups) {
    g_nNowNs = 1'000'000'000;
    platform::SetCounterSource(&FakeCounter);
    // Sets the clock to ms milliseconds after the common start, so each case can begin again at 0.
    auto at = [](LONGLONG ms) { g_nNowNs = 1'000'000'000 + ms * 1'000'000; };
    struct Case {
        WORD wCode;
        bool bQuad;
        DWORD dwStart;
        std::vector<std::string> expected;
    };
    const std::string p = "/OPTION:SET_PARAMETER&video_ch=";
    // Channels in the record count from 0 and in the request from 1: with code 39 a start of 15
    // leads to 16, then 1 and 2. Code 40 wraps after 8. Quad groups go round 16 channels for code
    // 47 and 8 for code 53. Code 41 has no quad rotation: nothing is sent and the due call returns
    // 0.
    const Case cases[] = {
        {39, false, 15, {p + "16", p + "1", p + "2"}},
        {40, false, 7, {p + "8", p + "1", p + "2"}},
        {41, false, 4, {p + "4", p + "4", p + "4"}},
        {47, true, 0, {p + "5 6 7 8", p + "9 10 11 12", p + "13 14 15 16", p + "1 2 3 4", p + "5 6 7 8"}},
        {53, true, 0, {p + "5 6 7 8", p + "1 2 3 4", p + "5 6 7 8"}},
        {41, true, 0, {}},
    };
    for (const Case& c : cases) {
        QDXTarnLiveReader reader;
        FakeRtsp* pSession = WithSession(reader, c.wCode);
        MediaDataHolder* h = reader.m_pHolder.get();
        MediaDataRec* r = h->m_pMediaDataRec.get();
        r->stLive.dwExtChannel = c.dwStart;
        (c.bQuad ? r->stLive.bQuadRotation : r->stLive.bSingleRotation) = 1;
        (c.bQuad ? r->stLive.dwQuadIntervalSec : r->stLive.dwSingleIntervalSec) = 2;
        at(0);
        // This first call sends nothing; the interval is counted from it.
        EXPECT_EQ(reader.RotateChannel(h), 1) << "nothing due yet";
        // The second condition gives a case without expected requests one pass as well, so its
        // refusal is tested too.
        for (size_t i = 0; i < c.expected.size() || (c.expected.empty() && i < 1); ++i) {
            // One millisecond before the change is due. A request sent too early would add an
            // entry and break the comparison of the whole list below.
            at(1999 + 2000 * static_cast<LONGLONG>(i));
            EXPECT_EQ(reader.RotateChannel(h), 1);
            at(2000 + 2000 * static_cast<LONGLONG>(i));
            EXPECT_EQ(reader.RotateChannel(h), c.expected.empty() ? 0 : 1);
        }
        EXPECT_EQ(pSession->sent, c.expected) << c.wCode;
    }
    // A refused change keeps the state: the same channel is asked for again.
    QDXTarnLiveReader reader;
    FakeRtsp* pSession = WithSession(reader, 39);
    MediaDataHolder* h = reader.m_pHolder.get();
    MediaDataRec* r = h->m_pMediaDataRec.get();
    r->stLive.dwExtChannel = 3;
    r->stLive.bSingleRotation = 1;
    r->stLive.dwSingleIntervalSec = 1;
    at(0);
    reader.RotateChannel(h);
    pSession->bAccept = false;
    at(1000);
    EXPECT_EQ(reader.RotateChannel(h), 0);
    pSession->bAccept = true;
    at(2000);
    EXPECT_EQ(reader.RotateChannel(h), 1);
    EXPECT_EQ(pSession->sent, (std::vector<std::string>{p + "4", p + "4"}));
    // This also frees the session double, so pSession must not be used from here on.
    reader.m_pHolder.reset();
    // The counter source is shared by the whole process. Left in place, the frozen clock would
    // reach the tests that run later.
    platform::SetCounterSource(nullptr);
}

TEST(TarnLiveRtspFrame, TheSessionsFramesAreTaken) {
    QDXTarnLiveReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataHolder* h = reader.m_pHolder.get();
    h->AllocVideoDataRec();
    h->AllocAudioDataRec();
    auto owned = std::make_unique<FakeRtsp>();
    // Moving the unique_ptr does not move the object, so this reference still reaches the session
    // after the holder has taken it over.
    FakeRtsp& s = *owned;
    h->m_pRtspSession = std::move(owned);
    MediaDataRec* r = h->m_pMediaDataRec.get();
    r->bStreamFormat = 0;
    qdxtest::LogCapture log;

    Bytes sound(160, 0x33);
    s.bPayloadType = 0;
    s.pFrame = sound.data();
    s.dwFrameLen = 160;
    s.bFrameReady = 1;
    s.wSeqNo = 7;
    RTPExState ext{};
    // With the mark set, the frame takes its time of 5000 ms from this state.
    ext.bTimeSet = 1;
    ext.dwTimeMs = 5000;
    s.pExState = &ext;
    EXPECT_EQ(reader.ComposeRtspFrame(h), 1);
    EXPECT_EQ(r->bAudioFrameReady, 1);
    EXPECT_EQ(Bytes(r->pAudioFrame, r->pAudioFrame + r->dwAudioStrmLen), sound);
    EXPECT_NE(r->pAudioFrame, sound.data()) << "copied into the channel's area";
    EXPECT_EQ(r->dwAudioCurrTimeStamp, 5000u);
    // The previous audio frame was number 7, so 9 leaves one missing. The loss is logged with both
    // numbers in hex.
    s.wSeqNo = 9;
    reader.ComposeRtspFrame(h);
    EXPECT_TRUE(log.Has("Audio, lose packet, preSeq=0x7, currSeq=0x9"));

    const std::vector<Bytes> frames = Mpeg4Frames(1, 1);
    Bytes frame = frames[0];
    s.bPayloadType = 96;
    s.pFrame = frame.data();
    s.dwFrameLen = static_cast<DWORD>(frame.size());
    // The session's key mark decides the frame type and also starts the recording state, both
    // checked below.
    s.bKeyFrame = 1;
    EXPECT_EQ(reader.ComposeRtspFrame(h), 1);
    EXPECT_EQ(r->bVideoFrameReady, 1);
    EXPECT_EQ(r->bFrameType, 1);
    EXPECT_EQ(r->stRecordState.bRecording, 1);
    EXPECT_EQ(Bytes(r->pImageFrame, r->pImageFrame + r->dwImageStrmLen), frame);

    // One byte more than 140 * 1024 = 143360. The call still returns 1: the frame is dropped and
    // the session goes on, and the ready mark of the frame before must be gone.
    Bytes big(143361, 0);
    s.pFrame = big.data();
    s.dwFrameLen = static_cast<DWORD>(big.size());
    EXPECT_EQ(reader.ComposeRtspFrame(h), 1);
    EXPECT_EQ(r->bVideoFrameReady, 0) << "a frame beyond the area is not taken";

    // The device's texts are logged bounded, without their control bytes.
    s.dwFrameLen = 0;
    // Line breaks in a device's text would let it start a log line of its own. They are therefore
    // expected as \x0D and \x0A, on the same line.
    s.pchParam = "video_ch=2\r\nForged: line";
    s.bUpgrade = 1;
    snprintf(s.chUpgradePercent, sizeof s.chUpgradePercent, "45%%\n");
    reader.ComposeRtspFrame(h);
    EXPECT_TRUE(log.Has("pchParam=video_ch=2\\x0D\\x0AForged: line. "));
    EXPECT_TRUE(log.Has("chUpgradePercent=45%\\x0A. "));
    // The session points at ext and the frame buffers, which were declared after the reader and so
    // are destroyed before it. Dropping the holder here ends the session while they still exist.
    reader.m_pHolder.reset();
}

TEST(TarnLiveRtspFrame, TheHolderClosesItsSession) {
    int nClosed = 0;
    // Counts in a variable outside the object, because the session no longer exists when the test
    // looks at the number.
    class Counting : public FakeRtsp {
    public:
        explicit Counting(int* p) : m_p(p) {}
        int closeRTSP() override { return ++*m_p; }
        int* m_p;
    };
    {
        // The inner block ends the holder's life without an explicit close, so the single close
        // counted below must come from its destruction.
        auto h = std::make_unique<RtspDataHolder>();
        h->Alloc();
        h->m_pRtspSession = std::make_unique<Counting>(&nClosed);
    }
    EXPECT_EQ(nClosed, 1);
}

}  // namespace
