// RTP H.264 payloads to start-code form: one row per payload type as RFC 6184 lays it out, the
// malformed aggregates refused without a byte written, and FFmpeg's own RTP sender as the outside
// reference: what it sends over loopback, put back together, is the stream it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "readers/h264_rtp_payload.h"
#include "tests/readers/stream_fixtures.h"

namespace {

using qdxtest::Bytes;
using qdxtest::Cat;

struct Result {
    int nResult;
    Bytes out;  // from the moved payload pointer, of the adjusted length
    int nAdjust;
    BYTE bStart, bEnd;
    Bytes whole;  // the buffer afterwards, room included
};

// The payload behind 4 bytes of room, exactly as large as it needs to be.
Result Convert(const Bytes& payload) {
    Result r{};
    r.whole = Cat({Bytes(kH264RtpRoomBefore, 0xEE), payload});
    BYTE* p = r.whole.data() + kH264RtpRoomBefore;
    r.bStart = r.bEnd = 9;
    r.nResult = ParserH264RTPPayload(&p, static_cast<DWORD>(payload.size()), &r.nAdjust, &r.bStart, &r.bEnd);
    if (r.nResult == 1) {
        const long nLen = static_cast<long>(payload.size()) - r.nAdjust;
        EXPECT_GE(p, r.whole.data());
        EXPECT_LE(p + nLen, r.whole.data() + r.whole.size());
        r.out.assign(p, p + nLen);
    }
    return r;
}

TEST(ParserH264RTPPayload, EachPayloadType) {
    const Bytes sc = {0, 0, 0, 1};
    struct Case {
        const char* szName;
        Bytes payload;
        Bytes out;
        BYTE bStart, bEnd;
    } cases[] = {
        {"single unit", {0x65, 0x88, 0x84}, Cat({sc, {0x65, 0x88, 0x84}}), 1, 1},
        {"single unit of type 30", {0x1E, 0x0F, 0x07}, Cat({sc, {0x1E, 0x0F, 0x07}}), 1, 1},
        {"STAP-A stops behind the picture parameter set",
         {0x18, 0, 3, 0x67, 0xAA, 0xBB, 0, 2, 0x68, 0xCC, 0, 2, 0x06, 0xDD},
         Cat({sc, {0x67, 0xAA, 0xBB}, sc, {0x68, 0xCC}}),
         1,
         1},
        {"STAP-A of one unit", {0x18, 0, 2, 0x09, 0x10}, Cat({sc, {0x09, 0x10}}), 1, 1},
        {"STAP-B skips its decoding-order number",
         {0x19, 0x12, 0x34, 0, 2, 0x67, 0xAA, 0, 2, 0x65, 0xBB},
         Cat({sc, {0x67, 0xAA}, sc, {0x65, 0xBB}}),
         1,
         1},
        {"MTAP16 keeps its first unit",
         {0x1A, 0, 1, 0, 3, 9, 0, 5, 0x65, 0xAA, 0xBB, 0, 1, 9, 0, 5, 0x41},
         Cat({sc, {0x65, 0xAA, 0xBB}}),
         1,
         1},
        {"MTAP24 keeps its first unit", {0x1B, 0, 1, 0, 2, 9, 0, 0, 5, 0x65, 0xAA}, Cat({sc, {0x65, 0xAA}}), 1, 1},
        {"FU-A start", {0x7C, 0x85, 0x11, 0x22}, Cat({sc, {0x65, 0x11, 0x22}}), 1, 0},
        {"FU-A middle", {0x7C, 0x05, 0x33, 0x44}, {0x33, 0x44}, 0, 0},
        {"FU-A end", {0x5C, 0x41, 0x55}, {0x55}, 0, 1},
        {"FU-B start drops its decoding-order number", {0x7D, 0x85, 0x00, 0x07, 0x11}, Cat({sc, {0x65, 0x11}}), 1, 0},
        {"FU-B later fragment", {0x7D, 0x45, 0x00, 0x07, 0x66}, {0x66}, 0, 1},
    };
    for (const Case& c : cases) {
        Result r = Convert(c.payload);
        ASSERT_EQ(r.nResult, 1) << c.szName;
        EXPECT_EQ(r.out, c.out) << c.szName;
        EXPECT_EQ(r.bStart, c.bStart) << c.szName;
        EXPECT_EQ(r.bEnd, c.bEnd) << c.szName;
    }
    // The rebuilt NAL header keeps the indicator's forbidden bit and reference indicator.
    EXPECT_EQ(Convert({0x3C, 0x81, 0x00}).out, Cat({sc, {0x21, 0x00}}));
}

TEST(ParserH264RTPPayload, MalformedPayloadsAreRefusedUntouched) {
    Bytes tinyUnits = {0x18};
    for (int i = 0; i < 20; ++i) tinyUnits.insert(tinyUnits.end(), {0, 1, 0x09});
    Bytes large = {0x18};
    for (int i = 0; i < 2; ++i) {
        large.insert(large.end(), {0x05, 0x78});
        large.insert(large.end(), 1400, 0x41);
    }
    struct Case {
        const char* szName;
        Bytes payload;
    } cases[] = {
        {"empty", {}},
        {"type 0", {0x00, 1, 2}},
        {"FU-A without its header", {0x7C}},
        {"FU-B without its decoding-order number", {0x7D, 0x85, 0x00}},
        {"STAP-A unit beyond the payload", {0x18, 0, 9, 0x67, 0xAA}},
        {"STAP-A unit of size 0", {0x18, 0, 0, 0, 2, 0x67, 0xAA}},
        {"STAP-A without a unit", {0x18}},
        {"STAP-B without its header", {0x19, 0x00}},
        {"STAP-A that unpacks longer than the payload", tinyUnits},
        {"STAP-A beyond the work buffer", large},
        {"MTAP16 unit beyond the payload", {0x1A, 0, 1, 0, 9, 9, 0, 5, 0x65}},
        {"MTAP24 cut in its header", {0x1B, 0, 1, 0, 2, 9, 0, 0}},
    };
    for (const Case& c : cases) {
        Result r = Convert(c.payload);
        EXPECT_EQ(r.nResult, 0) << c.szName;
        EXPECT_EQ(r.whole, Cat({Bytes(kH264RtpRoomBefore, 0xEE), c.payload})) << c.szName;
    }
}

// NAL units of an Annex B stream, each without its start code.
std::vector<Bytes> NalUnits(const Bytes& es) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t nEnd = k + 1 < starts.size() ? starts[k + 1] - 3 : es.size();
        while (nEnd > starts[k] && es[nEnd - 1] == 0) --nEnd;  // the zero of a 4-byte start code
        units.emplace_back(es.begin() + starts[k], es.begin() + nEnd);
    }
    return units;
}

// Slices and parameter sets: what a decoder needs. (An aggregate's units behind its picture
// parameter set, such as SEI, are left out by design.)
std::vector<Bytes> DecodingUnits(const std::vector<Bytes>& units) {
    std::vector<Bytes> v;
    for (const Bytes& u : units) {
        const BYTE t = u.empty() ? 0 : (u[0] & 0x1F);
        if (t == 1 || t == 5 || t == 7 || t == 8) v.push_back(u);
    }
    return v;
}

// One slice a picture, as the devices send (slices of one picture aggregated into one STAP-A
// would unpack longer than their payload, which the conversion refuses).
TEST(ParserH264RTPPayload, FfmpegRtpSenderRoundTrip) {
    const std::string strEs = std::string(QDX_BINARY_DIR) + "/tests/readers/rtp_source.264";
    const std::string strEncode =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 10 -c:v libx264 -preset veryfast "
        "-x264-params keyint=5:bframes=0:threads=1:sliced-threads=0:repeat-headers=1 -f h264 '" +
        strEs + "'";
    ASSERT_EQ(std::system(strEncode.c_str()), 0) << strEncode;
    std::ifstream in(strEs, std::ios::binary);
    const Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(es.empty());
    const size_t nPictures = 10;

    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    int nBuf = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBuf), sizeof nBuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int nLen = sizeof a;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &nLen), 0);
    const std::string cmd = "ffmpeg -v error -f h264 -i '" + strEs +
                            "' -c copy -f rtp -pkt_size 400 rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                            " > /dev/null";
    int nExit = -1;
    std::thread sender([&] { nExit = std::system(cmd.c_str()); });

    Bytes out;
    std::vector<BYTE> dgram(kH264RtpRoomBefore + 65536);
    int nTypes[32] = {};
    size_t nMarked = 0;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{10, 0};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) break;
        int n = recv(s, reinterpret_cast<char*>(dgram.data() + kH264RtpRoomBefore), 65536, 0);
        if (n <= 0) break;
        BYTE* r = dgram.data() + kH264RtpRoomBefore;
        ASSERT_GE(n, 12);
        const int nHead = 12 + 4 * (r[0] & 0x0F);
        ASSERT_EQ(r[0] & 0x10, 0) << "FFmpeg sends no header extension";
        // The room in front of the payload is the RTP header itself, as in the live readers.
        BYTE* p = r + nHead;
        const DWORD dwPayload = static_cast<DWORD>(n - nHead);
        ++nTypes[p[0] & 0x1F];
        int nAdjust = 0;
        BYTE bStart = 0, bEnd = 0;
        ASSERT_EQ(ParserH264RTPPayload(&p, dwPayload, &nAdjust, &bStart, &bEnd), 1) << "payload type " << (p[0] & 0x1F);
        out.insert(out.end(), p, p + (static_cast<long>(dwPayload) - nAdjust));
        // The marker bit ends an access unit; the sender is done after the last one.
        if ((r[1] & 0x80) && ++nMarked == nPictures) break;
    }
    sender.join();
    closesocket(s);
    ASSERT_EQ(nExit, 0) << cmd;
    EXPECT_GT(nTypes[28], 0) << "pictures larger than a packet came as FU-A fragments";
    EXPECT_GT(nTypes[24], 0) << "the parameter sets came aggregated";
    EXPECT_EQ(DecodingUnits(NalUnits(out)), DecodingUnits(NalUnits(es)));
}

}  // namespace
