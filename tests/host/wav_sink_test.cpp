/*
 * Checks the WAV writer and the sink pin above it by reading finished files back and comparing
 * header fields and sound bytes. The writer is driven directly; the sink gets media samples
 * through Deliver, from a one-buffer allocator, while it runs. A file is read only after Close or
 * Finish has completed it. The sink tests cover the choice of sample width, conversion between
 * widths, recognising silence fillers, and pacing in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/wav_sink.h"
#include "host/wav_writer.h"
#include "platform/dshow.h"

namespace {

// The process id keeps test processes that run at the same time off each other's files.
std::string TempPath(const char* szName) {
    return std::string(::testing::TempDir()) + "qdx_wav_" + std::to_string(::getpid()) + "_" + szName + ".wav";
}

// A file that cannot be opened gives an empty vector, which OnlyFillersMakeNoFile relies on.
std::vector<BYTE> ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Copied with memcpy because a header field need not be aligned for a DWORD in the buffer. The
// value is taken in host byte order, so it fits WAV's little-endian fields on a little-endian
// host. The caller makes sure that four bytes exist at the offset.
DWORD U32(const std::vector<BYTE>& ab, size_t at) {
    DWORD v;
    std::memcpy(&v, &ab[at], 4);
    return v;
}
WORD U16(const std::vector<BYTE>& ab, size_t at) {
    WORD v;
    std::memcpy(&v, &ab[at], 2);
    return v;
}

// The parts of a canonical 44-byte-header WAV file, read independently of the writer.
struct ParsedWav {
    WORD wChannels, wBits, wAlign;
    DWORD dwRate, dwByteRate;
    std::vector<BYTE> abData;
};
// The checks in here are not fatal, so a bad header is reported and parsing goes on. A file
// shorter than the header returns early with all fields zero, before any offset is read.
ParsedWav ParseWav(const std::vector<BYTE>& ab) {
    ParsedWav w{};
    EXPECT_GE(ab.size(), 44u);
    if (ab.size() < 44) return w;
    EXPECT_EQ(std::string(ab.begin(), ab.begin() + 4), "RIFF");
    EXPECT_EQ(U32(ab, 4), ab.size() - 8) << "RIFF size covers the file";
    EXPECT_EQ(std::string(ab.begin() + 8, ab.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(ab, 16), 16u);
    EXPECT_EQ(U16(ab, 20), 1) << "PCM";
    w.wChannels = U16(ab, 22);
    w.dwRate = U32(ab, 24);
    w.dwByteRate = U32(ab, 28);
    w.wAlign = U16(ab, 32);
    w.wBits = U16(ab, 34);
    EXPECT_EQ(std::string(ab.begin() + 36, ab.begin() + 40), "data");
    // The data size leaves out the pad byte, so it may fall short of the file's end: three 8-bit
    // samples give a size of 3 in a 48-byte file, and 44 + 3 = 47 is within it.
    const DWORD dwData = U32(ab, 40);
    EXPECT_LE(44 + dwData, ab.size());
    // Cut to the bytes present, so a data size that is too large fails the check above without
    // reading past the buffer.
    w.abData.assign(ab.begin() + 44, ab.begin() + 44 + std::min<size_t>(dwData, ab.size() - 44));
    return w;
}

TEST(WavWriter, WritesMono8kHzInEitherWidth) {
    struct Row {
        WORD wBits;
        std::vector<BYTE> abWrite;
        // The bytes expected in the data chunk; cbFile is 44 plus these plus any pad byte, so the
        // first row gives 44 + 3 + 1 = 48.
        size_t cbData;
        size_t cbFile;
    };
    const Row rows[] = {
        {8, {1, 2, 3}, 3, 48},  // odd data gets the RIFF pad byte
        {16, {1, 2, 3, 4}, 4, 48},
        {16, {1, 2, 3}, 2, 46},  // half a 16-bit sample is dropped
        {8, {}, 0, 44},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.wBits) + " bits, " + std::to_string(row.abWrite.size()) + " bytes");
        const std::string strPath = TempPath("writer");
        CWavWriter wav;
        ASSERT_TRUE(wav.Open(strPath, row.wBits));
        EXPECT_TRUE(wav.Write(row.abWrite.data(), row.abWrite.size()));
        EXPECT_TRUE(wav.Close());
        const std::vector<BYTE> ab = ReadFile(strPath);
        EXPECT_EQ(ab.size(), row.cbFile);
        ParsedWav w = ParseWav(ab);
        EXPECT_EQ(w.wChannels, 1);
        EXPECT_EQ(w.dwRate, 8000u);
        EXPECT_EQ(w.wBits, row.wBits);
        EXPECT_EQ(w.wAlign, row.wBits / 8);
        // For 16 bits this is 8000 * 16 / 8 = 16,000 bytes a second.
        EXPECT_EQ(w.dwByteRate, 8000u * row.wBits / 8);
        EXPECT_EQ(w.abData, std::vector<BYTE>(row.abWrite.begin(), row.abWrite.begin() + row.cbData));
        std::remove(strPath.c_str());
    }
    CWavWriter wav;
    // One writer goes through both failed opens, so the Write after them also shows that a failed
    // Open leaves it closed.
    EXPECT_FALSE(wav.Open(TempPath("bits"), 12));
    EXPECT_FALSE(wav.Open("/nonexistent-folder/x.wav", 8));
    EXPECT_FALSE(wav.Write(reinterpret_cast<const BYTE*>("ab"), 2)) << "not open";
}

// Runs a sink pin on an allocator with a single 8,192-byte buffer. A sample has to be released
// before the next GetBuffer can succeed, and no delivery may be larger than that buffer, since
// Deliver copies without checking. Each test gets a new fixture object, and so a new sink and
// file.
class WavSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pAlloc = new CMemAllocator(L"wav", nullptr, nullptr);
        m_pAlloc->NonDelegatingAddRef();
        ALLOCATOR_PROPERTIES req{1, 8192, 1, 0}, actual{};
        ASSERT_EQ(m_pAlloc->SetProperties(&req, &actual), S_OK);
        ASSERT_EQ(m_pAlloc->Commit(), S_OK);
        m_pSink = new CWavSinkPin(m_strPath);
        m_pSink->AddRef();
        m_pSink->Run(nullptr, 0);
    }
    void TearDown() override {
        m_pSink->Stop();
        m_pSink->Release();
        m_pAlloc->Release();
        std::remove(m_strPath.c_str());
    }
    // Delivers bytes as the audio pin does, with an attached type of wBits when not 0.
    void Deliver(const std::vector<BYTE>& ab, WORD wAttachBits = 0) {
        IMediaSample* p = nullptr;
        ASSERT_EQ(m_pAlloc->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
        BYTE* pb = nullptr;
        p->GetPointer(&pb);
        std::memcpy(pb, ab.data(), ab.size());
        p->SetActualDataLength(static_cast<LONG>(ab.size()));
        p->SetPreroll(TRUE);
        p->SetDiscontinuity(TRUE);
        p->SetSyncPoint(TRUE);
        // Without an attached type the sink stays with the format it last had: zeros delivered
        // after a 16-bit sample count as 16-bit silence.
        if (wAttachBits != 0) {
            CMediaType mt;
            auto* pwfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
            pwfx->wFormatTag = WAVE_FORMAT_PCM;
            pwfx->nChannels = 1;
            pwfx->nSamplesPerSec = 8000;
            pwfx->wBitsPerSample = wAttachBits;
            pwfx->nBlockAlign = static_cast<WORD>(wAttachBits / 8);
            pwfx->nAvgBytesPerSec = 8000u * pwfx->nBlockAlign;
            mt.SetType(&MEDIATYPE_Audio);
            mt.SetSubtype(&MEDIASUBTYPE_PCM);
            mt.SetFormatType(&FORMAT_WaveFormatEx);
            p->SetMediaType(&mt);
        }
        EXPECT_EQ(m_pSink->Receive(p), S_OK);
        p->Release();
    }
    std::string m_strPath = TempPath("sink");
    CMemAllocator* m_pAlloc = nullptr;
    CWavSinkPin* m_pSink = nullptr;
};

TEST_F(WavSinkTest, SoundIsWrittenInTheFormatItCameInAndFillersAreLeftOut) {
    const std::vector<BYTE> filler8(2048, 0x80), filler16(2048, 0x00);
    std::vector<BYTE> sound16(1024);
    // The product wraps at 256, giving a changing pattern in which lost or shifted bytes show up
    // and which cannot pass for silence.
    for (size_t i = 0; i < sound16.size(); ++i) sound16[i] = static_cast<BYTE>(i * 7);
    Deliver(filler8);                // before any sound: the connection's 8-bit silence
    Deliver(sound16, 16);            // the first ADPCM frame announces 16-bit
    Deliver(filler16);               // 16-bit silence now
    Deliver(filler8);                // 2,048 bytes of 0x80 are sound in 16-bit, not a filler
    Deliver({0x80, 0xff, 0x00}, 8);  // 8-bit sound afterwards is widened
    // The first and third deliveries. The fourth has a filler's length, but its bytes are not
    // silence in the 16-bit format then in force.
    EXPECT_EQ(m_pSink->FillerCount(), 2u);
    // The file takes its width from the first sound, so the 8-bit filler before it does not make
    // this an 8-bit file.
    EXPECT_TRUE(m_pSink->Finish());
    ParsedWav w = ParseWav(ReadFile(m_strPath));
    EXPECT_EQ(w.wBits, 16);
    std::vector<BYTE> expected = sound16;
    expected.insert(expected.end(), filler8.begin(), filler8.end());
    // Widening puts the 8-bit sample in the high byte with its top bit flipped, since 8-bit WAV is
    // unsigned and 16-bit signed: 0x80 becomes 0, 0xff becomes 0x7f00 and 0x00 becomes 0x8000.
    for (BYTE b : {0x80, 0xff, 0x00}) {
        expected.push_back(0);
        expected.push_back(static_cast<BYTE>(b ^ 0x80));
    }
    EXPECT_EQ(w.abData, expected);
    EXPECT_EQ(m_pSink->SoundBytes(), expected.size());
}

TEST_F(WavSinkTest, EightBitSoundStaysEightBitAndSixteenBitIsNarrowed) {
    Deliver({0x10, 0x80, 0xf0});
    Deliver({0x00, 0x80, 0xff, 0x7f}, 16);  // samples 0x8000 and 0x7fff
    EXPECT_TRUE(m_pSink->Finish());
    ParsedWav w = ParseWav(ReadFile(m_strPath));
    EXPECT_EQ(w.wBits, 8);
    // Narrowing keeps the high byte and flips its top bit: 0x8000 gives 0x80 ^ 0x80 = 0x00, and
    // 0x7fff gives 0x7f ^ 0x80 = 0xff.
    EXPECT_EQ(w.abData, (std::vector<BYTE>{0x10, 0x80, 0xf0, 0x00, 0xff}));
}

TEST_F(WavSinkTest, SamplesAreNumberedAndFillersFound) {
    Deliver(std::vector<BYTE>(320, 0x40));
    Deliver(std::vector<BYTE>(2048, 0x80));
    Deliver(std::vector<BYTE>(320, 0x40));
    // Fillers count as taken samples too, and numbering starts at 1, so the filler in the middle
    // is number 2.
    EXPECT_EQ(m_pSink->TakenCount(), 3u);
    EXPECT_EQ(m_pSink->LastFillerNumber(), 2u);
}

// In real time the sink takes sound at 8,000 samples a second once its buffer is full; fillers
// queue nothing. The bounds hold on a loaded machine: the sink can be late, never early.
TEST_F(WavSinkTest, RealTimeTakesSoundAtItsRateBehindTheBuffer) {
    m_pSink->SetRealTime(100);
    const std::vector<BYTE> tenth(1600, 0x00);  // 100 ms of 16-bit sound
    const auto t0 = std::chrono::steady_clock::now();
    Deliver(tenth, 16);
    const auto buffered = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(buffered, std::chrono::milliseconds(90)) << "the first 100 ms fill the renderer's buffer";
    for (int i = 0; i < 3; ++i) Deliver(std::vector<BYTE>(2048, 0x00));  // fillers: 20 ms each
    for (int i = 0; i < 7; ++i) Deliver(tenth);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // 800 ms of sound, 100 ms of it buffered ahead: taken no earlier than 700 ms from the start.
    EXPECT_GE(elapsed, std::chrono::milliseconds(695));
    // The upper bound only catches a sink that hangs or paces far too slowly, so it is left wide.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_EQ(m_pSink->SoundBytes(), 8u * 1600u);
    EXPECT_EQ(m_pSink->FillerCount(), 3u);
}

TEST_F(WavSinkTest, StopEndsARealTimeWait) {
    m_pSink->SetRealTime(500);
    // 8,000 bytes at 16,000 bytes a second last half a second, the same as the buffer set above.
    std::vector<BYTE> half(8000, 0x00);  // 500 ms of 16-bit sound: the buffer is full with it
    Deliver(half, 16);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_pSink->Stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    IMediaSample* p = nullptr;
    ASSERT_EQ(m_pAlloc->GetBuffer(&p, nullptr, nullptr, 0), S_OK);
    p->SetActualDataLength(8000);
    // The return value is left alone because only the length of the call matters. Stop comes after
    // about 50 ms; without it the wait would last close to 500 ms and break the 400 ms bound.
    // TearDown then stops the sink a second time.
    m_pSink->Receive(p);  // would hold it until the first half second has been heard
    p->Release();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
}

TEST_F(WavSinkTest, OnlyFillersMakeNoFile) {
    for (int i = 0; i < 3; ++i) Deliver(std::vector<BYTE>(2048, 0x80));
    EXPECT_TRUE(m_pSink->Finish());
    // Zero bits means that no sound has fixed a width yet.
    EXPECT_EQ(m_pSink->FileBits(), 0);
    EXPECT_TRUE(ReadFile(m_strPath).empty());
}

}  // namespace
