/*
 * Drives a frame composer from the test's own thread through a socket pair: the test writes device
 * bytes at one end, and the composer reads them from the other through the media record's socket.
 * Each composer call is followed by a copy of the frame it reports, so a test can compare the
 * collected list with the stream it built. Sending, pumping and closing take turns, and the close
 * matters because it lets the composer deliver the packets it still holds.
 */
#include "tests/readers/compose_rig.h"

#include <gtest/gtest.h>

#include "readers/download_compose.h"
#include "tests/readers/socket_pair.h"

namespace qdxtest {

ComposeRig::ComposeRig(ComposeKind eKind, BYTE bStreamFormat, WORD wProductCode) : m_eKind(eKind) {
    EXPECT_EQ(m_holder.Alloc(), 1);
    EXPECT_EQ(m_holder.AllocVideoDataRec(), 1);
    EXPECT_EQ(m_holder.AllocAudioDataRec(), 1);
    uint32_t r = 0, w = 0;
    EXPECT_TRUE(MakeSocketPair(&r, &w));
    u_long nonBlocking = 1;
    ioctlsocket(r, FIONBIO, &nonBlocking);  // as the download's data socket is
    Rec().hVideoSocket = r;
    Rec().dwChannel = 3;
    Rec().bStreamFormat = bStreamFormat;
    Rec().wProductCode = wProductCode;
    m_hWriter = w;
}

ComposeRig::~ComposeRig() {
    if (m_hWriter != 0) closesocket(m_hWriter);
}

// Nothing reads while this loop runs on the same thread, so the pair has to buffer the whole
// burst. A failed ASSERT leaves only this function; the caller carries on.
void ComposeRig::Send(const Bytes& b) {
    size_t nDone = 0;
    while (nDone < b.size()) {
        int n = send(m_hWriter, reinterpret_cast<const char*>(b.data() + nDone), static_cast<int>(b.size() - nDone), 0);
        ASSERT_GT(n, 0) << "the socket pair takes the burst";
        nDone += static_cast<size_t>(n);
    }
}

void ComposeRig::CloseDevice() {
    if (m_hWriter != 0) closesocket(m_hWriter);
    // Zero keeps the destructor from closing the same handle twice.
    m_hWriter = 0;
}

// Polls without waiting. A closed peer also counts as readable, which is how Pump comes to make
// the calls that see the close.
bool ComposeRig::Readable() {
    if (Rec().hVideoSocket == 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Rec().hVideoSocket, &set);
    timeval tv{0, 0};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

int ComposeRig::Call() {
    int n = 0;
    switch (m_eKind) {
        case ComposeKind::kBrid: n = ComposeBridFrame(m_holder); break;
        case ComposeKind::kHask: n = ComposeHaskBlockFrame(m_holder); break;
        case ComposeKind::kFjel: n = ComposeFjelFrame(m_holder); break;
        case ComposeKind::kGorm: n = ComposeGormFrame(m_holder); break;
        case ComposeKind::kExtension: n = ComposeExtensionFrame(m_holder); break;
    }
    const MediaDataRec& m = Rec();
    EXPECT_FALSE(m.bVideoFrameReady && m.bAudioFrameReady) << "one frame a call";
    // Copies the bytes and fields out of the record now, since the next call works on the same
    // record.
    auto take = [&](bool bVideo) {
        ComposedFrame f{};
        f.bVideo = bVideo;
        const BYTE* p = bVideo ? m.pImageFrame : m.pAudioFrame;
        const DWORD dwLen = bVideo ? m.dwImageStrmLen : m.dwAudioStrmLen;
        f.bytes.assign(p, p + dwLen);
        f.dwTime = bVideo ? m.dwImageCurrTimeStamp : m.dwAudioCurrTimeStamp;
        f.bFrameType = m.bFrameType;
        f.wWidth = m.wFrameWidth;
        f.wHeight = m.wFrameHeight;
        f.bRecording = m.stRecordState.bRecording;
        f.dwFrameOption = m.dwFrameOption;
        f.bFrameKind = m.bFrameKind;
        f.bStreamFormat = m.bStreamFormat;
        f.stTime = m.stFrameTime;
        f.bDateTimeValid = m.bDateTimeValid;
        f.dwInterval = bVideo ? m.dwImageTimeStampItva : m.dwAudioTimeStampItva;
        frames.push_back(std::move(f));
    };
    if (m.bVideoFrameReady) take(true);
    if (m.bAudioFrameReady) take(false);
    return n;
}

// Stops when the stream has ended or the socket is quiet, so packets held in the record wait for
// more bytes or the close. Reaching nMaxCalls fails the test instead of hanging it.
std::vector<int> ComposeRig::Pump(int nMaxCalls) {
    std::vector<int> results;
    for (int k = 0; k < nMaxCalls; ++k) {
        if (Rec().bStreamStop || !Readable()) return results;
        results.push_back(Call());
    }
    ADD_FAILURE() << "the composer kept going for " << nMaxCalls << " calls";
    return results;
}

// Pumps after every chunk: 2,500 bytes with nChunk 1,000 go as 1,000, 1,000 and 500. nChunk must
// be above zero, as it is the loop's step.
void ComposeRig::Stream(const Bytes& b, size_t nChunk) {
    for (size_t nAt = 0; nAt < b.size(); nAt += nChunk) {
        const size_t n = std::min(nChunk, b.size() - nAt);
        Send(Bytes(b.begin() + static_cast<long>(nAt), b.begin() + static_cast<long>(nAt + n)));
        Pump();
    }
    CloseDevice();
    Pump();
    EXPECT_EQ(Rec().bStreamStop, 1) << "the close ends the stream once the held packets are composed";
}

std::vector<ComposedFrame> ComposeRig::VideoFrames() const {
    std::vector<ComposedFrame> v;
    for (const auto& f : frames)
        if (f.bVideo) v.push_back(f);
    return v;
}
std::vector<ComposedFrame> ComposeRig::AudioFrames() const {
    std::vector<ComposedFrame> v;
    for (const auto& f : frames)
        if (!f.bVideo) v.push_back(f);
    return v;
}

void ExpectVideoFrames(const ComposeRig& rig, const DeviceStream& s) {
    const std::vector<ComposedFrame> v = rig.VideoFrames();
    // Must stop here on a mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(v.size(), s.video.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_TRUE(v[i].bytes == s.video[i]) << "video frame " << i;
        EXPECT_EQ(v[i].dwTime, s.videoMs[i]) << i;
        EXPECT_EQ(v[i].bFrameType, s.key[i] ? 1 : 2) << "frame " << i;
        // Expects recording from the first frame on, so the stream has to begin with a key frame.
        EXPECT_EQ(v[i].bRecording, 1) << i;
    }
}

void ExpectAudioFrames(const ComposeRig& rig, const DeviceStream& s) {
    const std::vector<ComposedFrame> a = rig.AudioFrames();
    ASSERT_EQ(a.size(), s.audio.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].bytes == s.audio[i]) << "audio frame " << i;
        EXPECT_EQ(a[i].dwTime, s.audioMs[i]) << i;
    }
}

}  // namespace qdxtest
