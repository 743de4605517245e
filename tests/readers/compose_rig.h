// Drives a download composer as the download thread does: the device's bytes go in at one end
// of a socket pair, the composer is called while its end is readable, and every frame it hands
// over is collected with its hand-over fields.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/media_data_holder.h"
#include "platform/test_hooks.h"
#include "platform/winsock.h"
#include "tests/readers/stream_fixtures.h"

namespace qdxtest {

enum class ComposeKind { kBrid, kHask, kFjel, kGorm, kExtension };

struct ComposedFrame {
    bool bVideo;
    Bytes bytes;
    DWORD dwTime;
    BYTE bFrameType;
    WORD wWidth, wHeight;
    BYTE bRecording;
    DWORD dwFrameOption;
    BYTE bFrameKind;
    BYTE bStreamFormat;
    SYSTEMTIME stTime;
    DWORD bDateTimeValid;
    DWORD dwInterval;
};

class ComposeRig {
public:
    // bStreamFormat and wProductCode as the download start leaves them in the record.
    explicit ComposeRig(ComposeKind eKind, BYTE bStreamFormat = 0, WORD wProductCode = 0);
    ~ComposeRig();
    ComposeRig(const ComposeRig&) = delete;
    ComposeRig& operator=(const ComposeRig&) = delete;

    // Writes all the bytes at the device's end (the socket takes a whole burst).
    void Send(const Bytes& b);
    // The device closes its end.
    void CloseDevice();
    // One call of the composer; its result, with any frame collected.
    int Call();
    // Calls while the composer's end is readable (or once more after each frame while the
    // device is closed), until bStreamStop or nothing is readable. The results of the calls.
    std::vector<int> Pump(int nMaxCalls = 200000);
    // Sends the stream in pieces of nChunk bytes, pumping after each, then closes and drains.
    void Stream(const Bytes& b, size_t nChunk);
    bool Readable();

    MediaDataRec& Rec() { return *m_holder.m_pMediaDataRec; }
    VideoDataRec& Video() { return *m_holder.m_pVideoDataRec; }
    SessionDataHolder& Holder() { return m_holder; }
    std::vector<ComposedFrame> frames;
    std::vector<ComposedFrame> VideoFrames() const;
    std::vector<ComposedFrame> AudioFrames() const;

private:
    ComposeKind m_eKind;
    SessionDataHolder m_holder;
    SOCKET m_hWriter = 0;
};

// A stream as a device sends it, and the frames that must come out of it.
struct DeviceStream {
    Bytes wire;
    std::vector<Bytes> video;  // as handed over
    std::vector<bool> key;
    std::vector<DWORD> videoMs;
    std::vector<Bytes> audio;
    std::vector<DWORD> audioMs;
};
// The rig's video frames are the stream's, byte for byte, with their times and frame types (1 a
// key frame, 2 another) and recording on from the first.
void ExpectVideoFrames(const ComposeRig& rig, const DeviceStream& s);
void ExpectAudioFrames(const ComposeRig& rig, const DeviceStream& s);

// Composer tests run with the 5 s waits for missing bytes scaled to milliseconds.
class ComposeTest : public ::testing::Test {
protected:
    platform::ScopedWaitScale m_scale{1, 1000};
};

}  // namespace qdxtest
