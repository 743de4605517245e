// Feeds the audio pin's ring through its Put, as a producer does, and lends samples of a chosen size.
#pragma once

#include <string>
#include <vector>

#include "filter/aout_pin.h"
#include "platform/dshow.h"

struct AudioFrame {
    BYTE bCodec = 7;
    std::vector<BYTE> abData;
    DWORD dwTime = 0;
    BYTE bDownloadMark = 0;
    DWORD dwFrameNo = 5;
    DWORD dwFirstIndex = 1;
    DWORD dwLastIndex = 100;
    std::string strPath = "/rec/ch1.qdx";
};

// Puts one frame into the next free slot (the producer's half of the handshake); false when the
// ring is full. The slot's buffer carries the zero tail producers give it.
bool QueueAudioFrame(CQDXPB_AOutPin* pPin, const AudioFrame& frame);

// Samples of one size from an allocator of their own; exact-size buffers, so ASan sees any write
// past GetSize().
class SampleSource {
public:
    explicit SampleSource(LONG cbBuffer, LONG cBuffers = 2);
    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;
    IMediaSample* Get();  // a fresh sample, its whole buffer set to bFill
    BYTE bFill = 0x5a;

private:
    CMemAllocator* m_pAlloc = nullptr;
};

// The delivered bytes of a sample.
std::vector<BYTE> SampleBytes(IMediaSample* pSample);
