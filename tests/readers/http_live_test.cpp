// The HTTP live readers: the receive steps of the session and CGI streams over a socket pair
// (frames of both stream headers, sequence gaps, the frame limits, a payload that would overrun
// its frame, the device's close), and the logins against scripted devices on loopback (the
// configuration check, "/RequestStream.cgi", "/Getdeviceinfo.cgi", the stream requests and the
// keep-alive datagrams on a UDP listener, timed by an injected clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/device_login.h"
#include "device/product_table.h"
#include "platform/test_hooks.h"
#include "readers/http_readers.h"
#include "support/socket_api.h"
#include "tests/device/fake_device.h"
#include "tests/readers/bytes.h"
#include "tests/readers/live_sockets.h"
#include "tests/readers/socket_pair.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;
using qdxtest::FakeDevice;
using qdxtest::Hold;
using qdxtest::PutLittle16;
using qdxtest::PutLittle32;
using qdxtest::ReadRequest;
using qdxtest::Send;

// One finished frame, copied out of the reader's record at the step that completed it, so later
// steps cannot change it. For audio the last two fields stay 0.
struct Frame {
    Bytes bytes;
    DWORD dwTime;
    BYTE bFrameType;
    BYTE bRecording;
};

// A live reader with its records, whose video (or audio) socket is one end of a socket pair.
template <class Reader>
class LiveRig {
public:
    // Both record sets are allocated before a step can run, and one end of the pair goes into the
    // record as if a login had opened it. bAudio decides which socket field gets it and, in Step,
    // which receive method is called.
    explicit LiveRig(WORD wProductCode, bool bAudio = false) : m_bAudio(bAudio) {
        EXPECT_EQ(reader.Init(), 1);
        h = reader.m_pHolder.get();
        h->AllocVideoDataRec();
        h->AllocAudioDataRec();
        r = h->m_pMediaDataRec.get();
        r->wProductCode = wProductCode;
        r->dwChannel = 3;
        SOCKET s = 0;
        EXPECT_TRUE(qdxtest::MakeSocketPair(&s, &m_device));
        (bAudio ? r->hAudioSocket : r->hVideoSocket) = s;
    }
    // Only the device's end is closed here. The other end sits in the reader's record, and the
    // reader closes it and sets it to 0 when the stream ends.
    ~LiveRig() { CloseDevice(); }
    void SendBytes(const Bytes& b) { ASSERT_TRUE(qdxtest::SendAll(m_device, b)); }
    void CloseDevice() {
        // Run closes the device's end and the destructor calls this again; the 0 makes the second
        // call do nothing.
        if (m_device != 0) closesocket(m_device);
        m_device = 0;
    }
    // One receive step. The frame is copied right after the step that raised the ready flag, so
    // the flag has to be down again after a step that completes nothing, or the same frame would
    // be counted twice.
    int Step() {
        const int n = m_bAudio ? reader.ComposeAudioFrame(h) : reader.ComposeImageFrame(h);
        if (!m_bAudio && r->bVideoFrameReady)
            frames.push_back({Bytes(r->pImageFrame, r->pImageFrame + r->dwImageStrmLen), r->dwImageCurrTimeStamp,
                              r->bFrameType, r->stRecordState.bRecording});
        if (m_bAudio && r->bAudioFrameReady)
            frames.push_back(
                {Bytes(r->pAudioFrame, r->pAudioFrame + r->dwAudioStrmLen), r->dwAudioCurrTimeStamp, 0, 0});
        return n;
    }
    // Sends the stream, closes the device's end and steps until the step does not give 1.
    int Run(const Bytes& wire) {
        // The whole stream and the close are in place before the first step reads. Frames sent
        // ahead of the close must therefore still come out before the close is reported.
        SendBytes(wire);
        CloseDevice();
        int n = 1;
        // The bound keeps a reader that goes on giving 1 from hanging the test; Run then returns
        // 1, which is neither the -1 of a close nor the 0 of a failure.
        for (int i = 0; i < 100000 && n == 1; ++i) n = Step();
        return n;
    }

    Reader reader;
    // h and r point into the reader's own holder, so they are valid only as long as that holder
    // is.
    MediaDataHolder* h = nullptr;
    MediaDataRec* r = nullptr;
    std::vector<Frame> frames;

private:
    bool m_bAudio;
    SOCKET m_device = 0;
};

// The device's packed 22-bit length of a program-stream packet (marker bits set).
void SetBridLength(Bytes& packet, DWORD v) {
    // Bits 21 to 15 go into the first byte, 14 to 11 and 10 to 8 into the second around the marker
    // bit 0x08, and the low eight into the third. A length of 2,500 (0x9C4) becomes 80 19 C4.
    packet[24] = static_cast<BYTE>(0x80 | (v >> 15 & 0x7F));
    packet[25] = static_cast<BYTE>((v >> 11 & 0x0F) << 4 | 0x08 | (v >> 8 & 0x07));
    packet[26] = static_cast<BYTE>(v);
}

// The session stream of family 1 (product code 1): each piece of a device packet behind the new
// header (version 1, total length, stream id, flags: sequence and time), its words exchanged.
struct SessionWire {
    Bytes bytes;
    // One counter runs through all packets given to Add and wraps from 65,535 to 0 as a WORD.
    // AddPiece takes its number from the caller and leaves this one alone, which is how the gap
    // test sets its own numbers.
    WORD wSeq = 100;
    // nPiece should be even: the words are exchanged piece by piece, so an odd cut would split a
    // word between two pieces. Only the last piece of a packet may have an odd length.
    void Add(const Bytes& packet, size_t nPiece = 1000, BYTE bStreamId = 2) {
        for (size_t at = 0; at < packet.size(); at += nPiece) {
            const Bytes piece(packet.begin() + at, packet.begin() + std::min(packet.size(), at + nPiece));
            AddPiece(piece, wSeq++, bStreamId);
        }
    }
    // The header is 14 bytes and its length field counts them too, so a piece of 1,000 bytes is
    // announced as 1,014. The field has 16 bits, which limits a piece to 65,521 bytes. Only the
    // piece has its words exchanged, not the header.
    void AddPiece(const Bytes& piece, WORD wSeqNo, BYTE bStreamId = 2) {
        Bytes head;
        PutLittle16(head, 1);
        PutLittle16(head, static_cast<DWORD>(14 + piece.size()));
        head.push_back(static_cast<BYTE>(bStreamId << 4));
        head.push_back(0);
        PutLittle16(head, 1 << 4 | 1 << 5);
        PutLittle16(head, wSeqNo);
        // The header's time is left at 0. The times the tests expect come from the clock inside
        // the device packet.
        PutLittle32(head, 0);
        bytes = Cat({bytes, head, qdxtest::SwapPairs(piece)});
    }
};

// The two vectors run in parallel: key[i] tells whether packets[i] holds a key frame.
struct Mpeg4Packets {
    std::vector<Bytes> packets;
    std::vector<bool> key;
};
// Encodes nFrames small pictures with a key frame every nGop and wraps each as a device packet.
// The packet clock starts at 900,000 and moves on by 3,600 a frame; at 90 ticks a millisecond that
// is 10,000 ms and then 40 ms more each time.
Mpeg4Packets DevicePackets(int nFrames, int nGop, bool bLongHead = false) {
    std::string err;
    const std::vector<qdxtest::EncodedFrame> enc = qdxtest::EncodeFrames("mpeg4", 176, 144, nFrames, nGop, &err);
    EXPECT_EQ(enc.size(), static_cast<size_t>(nFrames)) << err;
    Mpeg4Packets m;
    for (size_t i = 0; i < enc.size(); ++i) {
        m.packets.push_back(
            qdxtest::BridVideoPacket(qdxtest::DeviceMpeg4Frame(enc[i].bytes), 900000 + i * 3600, bLongHead));
        m.key.push_back(enc[i].bKey);
    }
    return m;
}

// Runs the same four frames with the short and the long packet head. Packets are cut into pieces
// of 1,000 bytes, and each frame has to come back as the complete device packet, head included.
TEST(HttpSessionReceive, FramesComeWholeWithTypesTimesAndRecording) {
    for (bool bLongHead : {false, true}) {
        const Mpeg4Packets m = DevicePackets(4, 2, bLongHead);
        SessionWire wire;
        for (const Bytes& p : m.packets) wire.Add(p);
        LiveRig<HttpSessionReader> rig(1);
        EXPECT_EQ(rig.Run(wire.bytes), -1) << "the device's close ends the stream";
        EXPECT_EQ(rig.r->bStreamStop, 1);
        // The reader has closed its socket itself and cleared the field, so nothing is left for
        // the rig to close.
        EXPECT_EQ(rig.r->hVideoSocket, 0u);
        ASSERT_EQ(rig.frames.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rig.frames[i].bytes, m.packets[i]) << i;
            EXPECT_EQ(rig.frames[i].bFrameType, m.key[i] ? 1 : 2) << i;
            EXPECT_EQ(rig.frames[i].dwTime, (900000 + i * 3600) / 90) << i;
            EXPECT_EQ(rig.frames[i].bRecording, 1) << i;
        }
        const LiveStreamState& s = rig.r->stLive;
        // Only the long head carries stream information: 72 bytes behind the first 32 of the
        // packet. They are compared with those of the last packet; with the short head the mark
        // stays 0.
        EXPECT_EQ(s.bStreamInfoMark, bLongHead ? 'S' : 0);
        if (bLongHead) {
            EXPECT_EQ(Bytes(s.abStreamInfo, s.abStreamInfo + 72),
                      Bytes(m.packets[3].begin() + 32, m.packets[3].begin() + 104));
        }
    }
}

TEST(HttpSessionReceive, SequenceGapsDropTheFrameAndTheCounterWraps) {
    const Mpeg4Packets m = DevicePackets(3, 2);  // key, predicted, key
    SessionWire wire;
    // The key frame's pieces run 65,534, 65,535, 0: one frame.
    auto pieces = [](const Bytes& p, size_t n) {
        // Cuts as SessionWire::Add does, but hands the pieces back so that the test can number
        // each one itself.
        std::vector<Bytes> v;
        for (size_t at = 0; at < p.size(); at += n)
            v.emplace_back(p.begin() + at, p.begin() + std::min(p.size(), at + n));
        return v;
    };
    // A third of the packet rounded up, then up again to an even number so that no word is split.
    // A packet of 1,003 bytes gives 335, then 336, and pieces of 336, 336 and 331.
    const std::vector<Bytes> a = pieces(m.packets[0], ((m.packets[0].size() + 2) / 3 + 1) & ~size_t{1});
    ASSERT_EQ(a.size(), 3u);
    wire.AddPiece(a[0], 65534);
    wire.AddPiece(a[1], 65535);
    wire.AddPiece(a[2], 0);
    // The predicted frame jumps from 7 to 9: dropped.
    const std::vector<Bytes> b = pieces(m.packets[1], ((m.packets[1].size() + 1) / 2 + 1) & ~size_t{1});
    ASSERT_EQ(b.size(), 2u);
    wire.AddPiece(b[0], 7);
    wire.AddPiece(b[1], 9);
    // The next packet follows the 9 without a gap, so the second key frame has no break of its own
    // and must be delivered although the frame before it was dropped.
    wire.wSeq = 10;
    wire.Add(m.packets[2]);
    LiveRig<HttpSessionReader> rig(1);
    rig.Run(wire.bytes);
    // A gap costs one frame and does not end the stream: the frame after it still arrives.
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[0].bytes, m.packets[0]);
    EXPECT_EQ(rig.frames[1].bytes, m.packets[2]);
}

// A key frame whose device packet is exactly n bytes long: a video object start behind the head.
Bytes KeyPacketOfLength(DWORD n) {
    // The packet head takes 32 bytes. n has to be at least 40, so that the two start codes fit
    // behind the head and the unsigned subtraction does not wrap. The filler 0x5A cannot form a
    // start code by accident.
    Bytes payload(n - 32, 0x5A);
    const BYTE vo[] = {0, 0, 1, 0, 0, 0, 1, 0x20};
    std::copy(vo, vo + sizeof vo, payload.begin());
    Bytes p = qdxtest::BridVideoPacket(payload, 900000);
    EXPECT_EQ(p.size(), n);
    // The length field is set to n, the size of the whole packet with its head, so the announced
    // length and the bytes sent agree. A test that wants them to differ overwrites the field
    // afterwards.
    SetBridLength(p, n);
    return p;
}

// The largest frame taken is 143,359 bytes; one byte more is refused. The accepted case then ends
// with the device's close (-1), the refused one with a failure (0) and no frame.
TEST(HttpSessionReceive, FrameLimits) {
    struct Case {
        DWORD dwLen;
        bool bTaken;
    } const cases[] = {{143359, true}, {143360, false}};
    for (const Case& c : cases) {
        SessionWire wire;
        const Bytes p = KeyPacketOfLength(c.dwLen);
        // Pieces of 1,998 bytes make 2,012 with the header, and the accepted packet travels in 72
        // of them, the last one 1,501 bytes long.
        wire.Add(p, 1998);
        LiveRig<HttpSessionReader> rig(1);
        const int n = rig.Run(wire.bytes);
        EXPECT_EQ(n, c.bTaken ? -1 : 0) << c.dwLen;
        ASSERT_EQ(rig.frames.size(), c.bTaken ? 1u : 0u) << c.dwLen;
        if (c.bTaken) {
            EXPECT_EQ(rig.frames[0].bytes, p);
        }
    }
}

// Two pieces fill 2,000 of the announced 2,500 bytes; the third would bring the frame to 3,000.
// The reader has to compare before it copies, because a check made afterwards would come too late
// for the buffer.
TEST(HttpSessionReceive, APayloadBeyondTheFrameFailsBeforeItIsCopied) {
    // The packet says 2,500 bytes; the pieces bring 3,000.
    Bytes p = KeyPacketOfLength(3000);
    SetBridLength(p, 2500);
    SessionWire wire;
    wire.Add(p, 1000);
    LiveRig<HttpSessionReader> rig(1);
    EXPECT_EQ(rig.Run(wire.bytes), 0);
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.r->bStreamStop, 1);
    EXPECT_EQ(rig.r->stLive.bVideoError, 1);
    const VideoDataRec& v = *rig.h->m_pVideoDataRec;
    // The filler is 0x5A, so a single byte copied from the third piece would show here as a value
    // other than 0.
    EXPECT_TRUE(std::all_of(v.baFrameBuffer + 2000, v.baFrameBuffer + 3000, [](BYTE b) { return b == 0; }));
}

// Each sound differs in length (400, 402, 404) and in fill byte, so frames that were mixed up or
// joined would not compare equal. The packet clock of 90,000 for the first one comes out as 1,000
// ms.
TEST(HttpSessionReceive, AudioFrames) {
    Bytes wireBytes;
    SessionWire wire;
    std::vector<Bytes> sent;
    for (int i = 0; i < 3; ++i) {
        Bytes sound(400 + i * 2, static_cast<BYTE>(i + 1));
        sent.push_back(qdxtest::BridAudioPacket(sound, 90000 * (i + 1)));
        wire.Add(sent.back());
    }
    // The second argument puts the socket into the audio field and makes Step call the audio
    // receive method.
    LiveRig<HttpSessionReader> rig(1, true);
    EXPECT_EQ(rig.Run(wire.bytes), -1);
    ASSERT_EQ(rig.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.frames[i].bytes, sent[i]);
        EXPECT_EQ(rig.frames[i].dwTime, 1000u * (i + 1));
    }
}

// The CGI stream: one frame a packet, no word exchange; the old header (product code 2) or the
// new one of family 2, version 2 (product code 14).
Bytes OldHeaderPacket(const Bytes& frame, DWORD dwTime) {
    Bytes head;
    PutLittle32(head, 1u | 1u << 5);
    // The old header is 12 bytes, and its length counts the frame alone, unlike the new header's.
    PutLittle32(head, static_cast<DWORD>(frame.size()));
    PutLittle32(head, dwTime);
    return Cat({head, frame});
}
Bytes NewHeaderPacket(const Bytes& frame, DWORD dwTime) {
    Bytes head;
    PutLittle16(head, 2);
    PutLittle16(head, 0xFFFF);
    // This length includes the 16 bytes of the header itself.
    PutLittle32(head, static_cast<DWORD>(frame.size() + 16));
    head.push_back(0x10);
    head.push_back(0);
    // Only the time flag is set, so just the time follows. The session header sets 1 << 4 as well
    // and carries a sequence number in front of its time.
    PutLittle16(head, 1 << 5);
    PutLittle32(head, dwTime);
    return Cat({head, frame});
}

// The same three frames go through both header forms. The old header's time counts in units of 5
// ms, so it is given 200 a frame where the new one gets 1,000, and both must come out as 0, 1,000
// and 2,000.
TEST(HttpCgiReceive, FramesOfBothHeaders) {
    std::string err;
    const std::vector<qdxtest::EncodedFrame> enc = qdxtest::EncodeFrames("mpeg4", 176, 144, 3, 2, &err);
    ASSERT_EQ(enc.size(), 3u) << err;
    for (int bNew = 0; bNew <= 1; ++bNew) {
        Bytes wire;
        std::vector<Bytes> frames;
        for (size_t i = 0; i < enc.size(); ++i) {
            frames.push_back(qdxtest::DeviceMpeg4Frame(enc[i].bytes));
            wire =
                Cat({wire, bNew ? NewHeaderPacket(frames.back(), 1000 * i) : OldHeaderPacket(frames.back(), 200 * i)});
        }
        LiveRig<HttpCgiReader> rig(bNew ? 14 : 2);
        // A login normally decides which header form the stream has. None runs here, so the field
        // is set by hand to match the packets.
        rig.r->bNewHeader = static_cast<BYTE>(bNew);
        EXPECT_EQ(rig.Run(wire), -1);
        ASSERT_EQ(rig.frames.size(), 3u) << bNew;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.frames[i].bytes, frames[i]);
            EXPECT_EQ(rig.frames[i].dwTime, 1000u * i) << "the header's time; the old header counts fifths";
            EXPECT_EQ(rig.frames[i].bFrameType, enc[i].bKey ? 1 : 2);
        }
    }
}

// Both streams have to be refused from the header alone. The second announces 01 30 02 00,
// little-endian for 143,361 bytes, but only 32 bytes are sent: a reader that waited for the rest
// would meet the close and give -1, not 0.
TEST(HttpCgiReceive, HeadersThatCannotBeTaken) {
    struct Case {
        const char* szName;
        Bytes wire;
    } const cases[] = {
        {"a version the devices do not send", Cat({{3, 0, 0, 0, 10, 0, 0, 0}, Bytes(20, 0)})},
        {"a packet larger than the receive area",
         Cat({{2, 0, 0, 0}, {0x01, 0x30, 0x02, 0x00}, {0, 0, 0, 0}, Bytes(20, 0)})},
    };
    for (const Case& c : cases) {
        LiveRig<HttpCgiReader> rig(14);
        rig.r->bNewHeader = 1;
        EXPECT_EQ(rig.Run(c.wire), 0) << c.szName;
        EXPECT_EQ(rig.r->bStreamStop, 1) << c.szName;
    }
}

// ---- Logins ----

std::string Ok(const std::string& body) {
    // The length comes from the string's size, not from a terminator, so the binary sections with
    // zero bytes in them are sent whole.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string RequestLine(const std::string& received) {
    // Without a line end, find gives npos and substr returns the whole text, so a broken request
    // shows up in the failed comparison.
    return received.substr(0, received.find("\r\n"));
}
std::string Body(const std::string& received) {
    const size_t n = received.find("\r\n\r\n");
    return n == std::string::npos ? "" : received.substr(n + 4);
}
// The readers put this machine's own address in the Host header, not the device's, so the expected
// requests are built with it. The buffer holds the longest dotted IPv4 address, 15 characters and
// the terminator.
std::string LocalAddress() {
    char sz[16] = "0.0.0.0";
    SocketAPI api;
    api.GetLocalIPAddress(sz);
    return sz;
}

// Sections 1 and 14 of a device of this maker.
std::string InfoSection(const char* szTag = "KORVAN") {
    // The 56 bytes are the size the reader asks for in its first configuration request. The
    // maker's tag stands at offset 4, and a tag that differs in one letter is enough to be
    // refused.
    std::string s(56, '\0');
    memcpy(&s[4], szTag, strlen(szTag));
    return s;
}
std::string StreamSection(BYTE bRate, BYTE bAudio) {
    // 168 bytes, as the second configuration request asks for. The pattern runs from 1 to 7 and
    // never gives 0, so a byte lost or changed in the write-back can be seen.
    std::string s(168, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 7 + 1);
    // The configuration check refuses a section whose byte 8 is 5 or more, so a usable section
    // needs a small value here.
    s[8] = 2;
    s[kStreamSettingRateOffset] = static_cast<char>(bRate);
    s[kStreamSettingAudioFlag] = static_cast<char>(bAudio);
    return s;
}
// Works on its own copy of the section: the table's variant is laid over the listed offsets and
// the quality byte is written last. All other bytes stay as the device sent them, which is what
// the write-back has to keep.
std::string WithSetting(std::string s, size_t nSetting, int nVariant, BYTE bQualityAt, BYTE bQuality) {
    for (size_t i = 0; i < kStreamSettingBytes; ++i)
        s[kStreamSettingOffsets[i]] = static_cast<char>(kVerifySystemSettings[nSetting].abVariant[nVariant][i]);
    s[bQualityAt] = static_cast<char>(bQuality);
    return s;
}

struct SessionLoginRig {
    // Fills in what the session login takes from the host, apart from the port: a test sets dwPort
    // once its fake device has one.
    SessionLoginRig() {
        EXPECT_EQ(reader.Init(), 1);
        r = reader.m_pHolder->m_pMediaDataRec.get();
        snprintf(r->szHost, sizeof r->szHost, "127.0.0.1");
        snprintf(r->szSessionID, sizeof r->szSessionID, "S1d42");
        snprintf(r->szUserName, sizeof r->szUserName, "admin");
        snprintf(r->szPassword, sizeof r->szPassword, "%s", qdxtest::kTestPassword);
        r->wProductCode = 1;
        r->dwChannel = 3;
        r->bResolutionSetting = 1;
        r->bQualitySetting = 3;
    }
    HttpSessionReader reader;
    MediaDataRec* r = nullptr;
};

// Follows a whole login: two configuration reads, one write, the stream request, then a second
// connection to the port named in the reply. Each exchange with the first device has its own
// connection, so the index given to Received is the order of the requests.
TEST(HttpSessionLogin, ChecksTheConfigurationRequestsTheStreamAndStartsIt) {
    platform::ScopedWaitScale scale(1, 100);
    // The stream's listener has to be running first, because the device's fourth reply names its
    // port.
    FakeDevice stream;
    stream.AddConnection({ReadRequest(), Hold()});
    stream.Start();
    FakeDevice device;
    const std::string section14 = StreamSection(30, 1);
    device.AddConnection({ReadRequest(), Send(Ok(InfoSection()))});
    device.AddConnection({ReadRequest(), Send(Ok(section14))});
    device.AddConnection({ReadRequest(), Send(Ok(""))});
    device.AddConnection({ReadRequest(), Send(Ok("LIFE-TIME=60;STREAM-PORT=" + std::to_string(stream.Port()) +
                                                 ";MPEG4-WIDTH=352;MPEG4-HEIGHT=240;"))});
    device.Start();
    SessionLoginRig rig;
    rig.r->dwPort = device.Port();
    qdxtest::LogCapture log;
    ASSERT_EQ(rig.reader.Login(rig.reader.m_pHolder.get()), 1);
    EXPECT_EQ(RequestLine(device.Received(0)), "GET /GetSysCfg.cgi?Option=INF&Size=56&SessionID=S1d42 HTTP/1.1");
    EXPECT_EQ(RequestLine(device.Received(1)), "GET /GetSysCfg.cgi?Option=QUINT&Size=168&SessionID=S1d42 HTTP/1.1");
    EXPECT_EQ(RequestLine(device.Received(2)), "GET /SetSysCfg.cgi?Option=QUINT&SessionID=S1d42 HTTP/1.1");
    // MPEG-4 at full size with the device's audio on, the 15/30 variant, the host's quality.
    EXPECT_EQ(Body(device.Received(2)), WithSetting(section14, 0, 0, kStreamSettingMpeg4Quality, 3));
    EXPECT_EQ(RequestLine(device.Received(3)), "GET /RequestStream.cgi?SessionID=S1d42 HTTP/1.1");
    EXPECT_EQ(rig.r->bConfigVerified, 1);
    // The width comes from the MPEG4-WIDTH entry of the device's reply.
    EXPECT_EQ(rig.r->wFrameWidth, 352);
    EXPECT_NE(rig.r->hVideoSocket, 0u);
    const std::string body = "Session: S1d42\r\nCommand: Mpeg4\r\nCommand: Start Play\r\n";
    rig.reader.m_pHolder.reset();  // closes the stream socket: the device has all of the request
    // The received text is compared only after the connection has ended; before that the request
    // might have arrived only in part.
    ASSERT_TRUE(stream.WaitClientClosed(0));
    EXPECT_EQ(stream.Received(0),
              "GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\nHost: " +
                  LocalAddress() + "\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
    device.Stop();
    stream.Stop();
    EXPECT_EQ(device.Unexpected(), 0u);
}

// Calls the check by itself, without the rest of the login. The number of accepted connections
// shows how far it got: two reads in all four cases, and no write.
TEST(HttpSessionLogin, ConfigurationCheckOutcomes) {
    platform::ScopedWaitScale scale(1, 100);
    struct Case {
        const char* szName;
        std::string info, stream;
        BYTE bFormat;
        int nResult;
        size_t nExchanges;
        const char* szLog;
    };
    // This section already holds what the check would write for stream format 1, resolution 0 and
    // the rig's quality of 3. There is nothing to change, so the check succeeds after the two
    // reads.
    const std::string same = WithSetting(StreamSection(18, 0), 5, 1, kStreamSettingJpegQuality, 3);
    const Case cases[] = {
        {"another maker", InfoSection("KORVAM"), StreamSection(30, 0), 0, 0, 2, "Verify system config error"},
        {"a stream section too short to write back", InfoSection(), std::string(100, '\1'), 0, 0, 2,
         "GetSystemConfig() error"},
        {"the device already has the setting: nothing is written", InfoSection(), same, 1, 1, 2, nullptr},
        {"byte 8 of 5 or more", InfoSection(),
         [] {
             std::string s = StreamSection(30, 0);
             s[8] = 5;
             return s;
         }(),
         0, 0, 2, "Verify system config error"},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.AddConnection({ReadRequest(), Send(Ok(c.info))});
        device.AddConnection({ReadRequest(), Send(Ok(c.stream))});
        // A reply for the write is scripted although no case should reach it: an unwanted write
        // would be accepted and raise the count to 3.
        device.AddConnection({ReadRequest(), Send(Ok(""))});
        device.Start();
        SessionLoginRig rig;
        rig.r->dwPort = device.Port();
        rig.r->bStreamFormat = c.bFormat;
        rig.r->bResolutionSetting = 0;
        qdxtest::LogCapture log;
        EXPECT_EQ(rig.reader.VerifySystemConfig(rig.reader.m_pHolder.get()), c.nResult) << c.szName;
        device.Stop();
        EXPECT_EQ(device.Accepted(), c.nExchanges) << c.szName;
        if (c.szLog != nullptr) {
            EXPECT_TRUE(log.Has(c.szLog)) << c.szName;
        }
        // The verified flag follows the result: 1 only when the check succeeds.
        EXPECT_EQ(rig.r->bConfigVerified, c.nResult) << c.szName;
    }
}

struct CgiCase {
    const char* szName;
    WORD wCode;
    const char* szProductId;
    const char* szFirmware;
    std::vector<std::string> sections;  // replies to the configuration reads before the login
    const char* szRequest;
    BYTE bNewHeader;
};

// Product code, model id and firmware together decide whether a configuration section is read
// first, which parameters the login request carries and which stream header is used. The firmware
// numbers lie on either side of the limits named in the cases.
TEST(HttpCgiLogin, ParametersByModelAndFirmware) {
    platform::ScopedWaitScale scale(1, 100);
    std::string s8(36, '\0');
    // The name is 12 characters long, but the title expected below is "Lobby-Ca": only the first
    // eight are kept.
    memcpy(&s8[20], "Lobby-Camera", 12);
    const CgiCase cases[] = {
        {"fourth model, old firmware",
         2,
         kCgiFourthModelId,
         "1005",
         {},
         "/Getdeviceinfo.cgi?Cookie=ck%3D1&RES=0&QUA=2&CH=1",
         0},
        {"fourth model from 1006: the older new header; section 8 from 1024",
         2,
         kCgiFourthModelId,
         "1030",
         {s8},
         "/Getdeviceinfo.cgi?Cookie=ck%3D1&NEWHR=1&RES=0&QUA=2&CH=1",
         1},
        {"a further model",
         8,
         kCgiFurtherModelIds[1],
         "1010",
         {},
         "/Getdeviceinfo.cgi?Cookie=ck%3D1&RES=0&QUA=2&CH=2",
         0},
        {"a newer-header model from 1046",
         16,
         kNewHeaderProductIds[2],
         "1046",
         {},
         "/Getdeviceinfo.cgi?NEWHR=2&RES=0&QUA=2&CH=0&SessionID=ck%3D1",
         1},
        {"another model", 15, "HK-0405", "1046", {}, "/Getdeviceinfo.cgi?RES=0&QUA=2", 0},
    };
    for (const CgiCase& c : cases) {
        FakeDevice device;
        for (const std::string& s : c.sections) device.AddConnection({ReadRequest(), Send(Ok(s))});
        device.AddConnection({ReadRequest(), Send(Ok("0\nOK\nLifeTime=30\n"))});
        device.AddConnection({ReadRequest(), Hold()});
        device.Start();
        HttpCgiReader reader;
        ASSERT_EQ(reader.Init(), 1);
        MediaDataRec* r = reader.m_pHolder->m_pMediaDataRec.get();
        snprintf(r->szHost, sizeof r->szHost, "127.0.0.1");
        r->dwPort = device.Port();
        r->wProductCode = c.wCode;
        snprintf(r->szProductID, sizeof r->szProductID, "%s", c.szProductId);
        snprintf(r->szFirmwareVersion, sizeof r->szFirmwareVersion, "%s", c.szFirmware);
        // The equals sign is there to be escaped: it has to appear as %3D wherever the requests
        // carry the session.
        snprintf(r->szSessionID, sizeof r->szSessionID, "ck=1");
        // The host's 3 and 3 go out as RES=0 and QUA=2 in all the cases.
        r->bResolutionSetting = 3;
        r->bQualitySetting = 3;
        EXPECT_EQ(reader.Login(reader.m_pHolder.get()), 1) << c.szName;
        // The configuration reads come before the login, so their number is the index of the login
        // request, and the video request is the one after it.
        const size_t nLogin = c.sections.size();
        EXPECT_EQ(RequestLine(device.Received(nLogin)), std::string("GET ") + c.szRequest + " HTTP/1.1") << c.szName;
        EXPECT_EQ(r->bNewHeader, c.bNewHeader) << c.szName;
        if (!c.sections.empty()) {
            EXPECT_STREQ(r->szDeviceTitle, "Lobby-Ca") << c.szName;
        }
        EXPECT_NE(r->hVideoSocket, 0u) << c.szName;
        // Closing the reader's end lets the wait below finish. The field is then set to 0 so that
        // the reader does not close the same handle again.
        closesocket(r->hVideoSocket);
        r->hVideoSocket = 0;
        ASSERT_TRUE(device.WaitClientClosed(nLogin + 1)) << c.szName;
        EXPECT_EQ(RequestLine(device.Received(nLogin + 1)),
                  std::string("GET /Getvideo.cgi?") + (c.wCode == 16 ? "SessionID" : "Cookie") + "=ck%3D1 HTTP/1.1")
            << c.szName;
        device.Stop();
    }
}

// The first configuration read is answered with 404. The login must stop there with its own code,
// -14, and not go on to the login request; only one reply is scripted.
TEST(HttpCgiLogin, AFailedConfigurationReadGivesMinus14) {
    platform::ScopedWaitScale scale(1, 100);
    FakeDevice device;
    device.AddConnection({ReadRequest(), Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")});
    device.Start();
    HttpCgiReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataRec* r = reader.m_pHolder->m_pMediaDataRec.get();
    snprintf(r->szHost, sizeof r->szHost, "127.0.0.1");
    r->dwPort = device.Port();
    r->wProductCode = 7;
    snprintf(r->szFirmwareVersion, sizeof r->szFirmwareVersion, "1024");
    EXPECT_EQ(reader.Login(reader.m_pHolder.get()), -14);
    device.Stop();
}

// The injected clock, in nanoseconds. It is a global because the hook takes a plain function,
// which cannot carry state of its own.
std::atomic<LONGLONG> g_nNowNs{0};
LONGLONG FakeCounter() {
    return g_nNowNs.load();
}

// The interval runs from the last datagram sent: nothing at 0 and 4,999 ms, one at 5,000, nothing
// at 5,001 or at 9,999 (4,999 ms after the last one), and the next at 10,000.
TEST(HttpSessionReceive, KeepAliveEveryFiveSeconds) {
    qdxtest::LoopbackUdp listener;
    const SOCKET udp = listener.s;
    g_nNowNs = 1'000'000'000;
    // The source is replaced before the reader exists and put back after the inner block has
    // destroyed it, so the reader does not see two different clocks.
    platform::SetCounterSource(&FakeCounter);
    {
        LiveRig<HttpSessionReader> rig(1);
        snprintf(rig.r->szHost, sizeof rig.r->szHost, "127.0.0.1");
        rig.r->dwPort = listener.port;
        snprintf(rig.r->szSessionID, sizeof rig.r->szSessionID, "K33p");
        const LONGLONG kMs = 1'000'000;
        std::vector<int> sent;
        // Each step receives one byte of a header (of a packet of 255 bytes) that is not whole yet.
        const Bytes head{1, 0, 0xFF, 0, 0, 0, 0, 0};
        size_t nAt = 0;
        for (LONGLONG t : {0LL, 4999LL, 5000LL, 5001LL, 9999LL, 10000LL}) {
            g_nNowNs = 1'000'000'000 + t * kMs;
            // One byte gives the step something to receive. Six of the header's 14 bytes are sent
            // in all, so no step can complete a header and each gives 1.
            rig.SendBytes({head[nAt++]});
            EXPECT_EQ(rig.Step(), 1);
            char ab[2048];
            // This wait of up to 100 ms is real time; the injected clock does not move during it.
            // No datagram within it counts as not sent.
            const int n = qdxtest::RecvSome(udp, ab, sizeof ab, 100);
            sent.push_back(n > 0 ? 1 : 0);
            if (n > 0) {
                const std::string body = "Session: K33p\r\n";
                EXPECT_EQ(
                    std::string(ab, static_cast<size_t>(n)),
                    "GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
                    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n"
                    "Host: " +
                        LocalAddress() + "\r\nConnection: Keep-Alive\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
            }
        }
        EXPECT_EQ(sent, (std::vector<int>{0, 0, 1, 0, 0, 1}));
    }
    platform::SetCounterSource(nullptr);
}

// The same reader is started twice: over UDP, where stream mode 1 asks for video and then audio,
// and over TCP against a port nobody listens on.
TEST(HttpCgiStartPlay, RequestsGoOutOverUdpAndAFailedConnectFails) {
    auto device = std::make_unique<qdxtest::LoopbackUdp>();
    HttpCgiReader reader;
    ASSERT_EQ(reader.Init(), 1);
    MediaDataRec* r = reader.m_pHolder->m_pMediaDataRec.get();
    snprintf(r->szHost, sizeof r->szHost, "127.0.0.1");
    r->dwPort = device->port;
    r->bUdpTransport = 1;
    r->bStreamMode = 1;
    snprintf(r->szSessionID, sizeof r->szSessionID, "u1");
    ASSERT_EQ(reader.StartPlay(reader.m_pHolder.get()), 1);
    char ab[2048];
    std::vector<std::string> got;
    // Reads until 500 ms pass without a datagram, so a request too many would be caught as well as
    // a missing one.
    for (int n; (n = qdxtest::RecvSome(device->s, ab, sizeof ab, 500)) > 0;)
        got.push_back(RequestLine(std::string(ab, n)));
    EXPECT_EQ(got, (std::vector<std::string>{"GET /Getvideo.cgi?Cookie=u1 HTTP/1.1",
                                             "GET /Getaudio.cgi?Cookie=u1 HTTP/1.1"}));
    device.reset();

    // Nobody listens on a TCP port that was just freed: the start fails and holds no socket.
    platform::ScopedWaitScale scale(1, 100);
    SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in b is 0, so the system picks a free one; getsockname reads it back before the
    // socket is closed.
    bind(tcp, reinterpret_cast<sockaddr*>(&b), sizeof b);
    int nLen = sizeof b;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&b), &nLen);
    closesocket(tcp);
    // The sockets of the UDP start are closed and cleared first. The zeros checked at the end then
    // speak for the failed start, and no handle is lost.
    closesocket(r->hVideoSocket);
    closesocket(r->hAudioSocket);
    r->hVideoSocket = r->hAudioSocket = 0;
    r->bUdpTransport = 0;
    r->dwPort = ntohs(b.sin_port);
    EXPECT_EQ(reader.StartPlay(reader.m_pHolder.get()), 0);
    EXPECT_EQ(r->hVideoSocket, 0u);
    EXPECT_EQ(r->hAudioSocket, 0u);
}

}  // namespace
