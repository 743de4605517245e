/*
 * Plays a short recording of each audio codec through the registered module and compares the WAV
 * it produces with a separate decode of the same frames. ReferenceSound builds the expected bytes
 * from the recorded payloads with FFmpeg and SpanDSP. The test then connects a video sink and a
 * WAV sink, adds the recording, waits for the sound to stop growing and finishes the file. The
 * result must be a prefix of the reference, short by at most one frame.
 */
#include <gtest/gtest.h>

#include <spandsp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "host/wav_sink.h"
#include "include/qdxpb.h"
#include "tests/codec/audio_ffmpeg_ref.h"
#include "tests/integration/integration_support.h"
#include "tools/recmaker/recording.h"

namespace {

constexpr size_t kAudioPinIndex = 32;  // playback pins 1..16, download pins, then the audio pin

std::string WorkDir() {
    static const std::string d = qdx_it::WorkDir("audio_play");
    return d;
}

// Reference decode of the recorded frames, one decoder state across them as a player keeps.
class ReferenceSound {
public:
    explicit ReferenceSound(AudioKind e) : m_e(e) {
        // 24,000 bits a second at 8,000 samples is 3 bits a sample. With no packing the decoder
        // takes one code per byte, so Add unpacks the frames itself.
        if (e == AudioKind::kG726) m_pG726 = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    }
    ~ReferenceSound() {
        if (m_pG726 != nullptr) g726_free(m_pG726);
    }
    // Appends one frame's sound in the form the WAV should hold: 16-bit samples for ADPCM and
    // G.726, unsigned 8-bit for the other two. Frames have to come in recorded order, because the
    // G.726 state runs on from one to the next.
    void Add(const std::vector<uint8_t>& f) {
        switch (m_e) {
            case AudioKind::kAdpcm: {
                // The codes start at byte 64, after 60 bytes the decoder is not given and the
                // 4-byte predictor and index, so a frame this short holds no sound.
                if (f.size() <= 64) return;
                // FFmpeg's ISS packet: i16 predictor, i16 step index, then the codes.
                std::vector<uint8_t> packet(f.begin() + 60, f.end());
                // Clears the high byte of the little-endian step index, leaving only the low byte
                // to count.
                packet[3] = 0;
                std::vector<int16_t> pcm = audio_ref::FfmpegDecode(audio_ref::FfCodec::ImaIss, packet);
                // Each code byte holds two 4-bit codes and so gives two samples: a 100-byte frame
                // has 36 code bytes, 72 samples and 144 bytes of output. Resizing holds the
                // decoder's output to that length.
                pcm.resize(2 * (f.size() - 64));
                Append16(pcm);
                break;
            }
            case AudioKind::kMulaw: {
                std::vector<int16_t> pcm = audio_ref::FfmpegDecode(audio_ref::FfCodec::MuLaw, f);
                // The division rounds toward zero, which a right shift would not do for negative
                // values: -100 gives 128, where a shift would give 127. At the ends, 32124 becomes
                // 253 and -32124 becomes 3.
                for (int16_t v : pcm) m_ab.push_back(static_cast<uint8_t>(128 + v / 256));
                break;
            }
            case AudioKind::kPcm8: m_ab.insert(m_ab.end(), f.begin(), f.end()); break;
            case AudioKind::kG726: {
                std::vector<uint8_t> codes;
                // Codes are packed from the lowest bit up and may cross bytes: the third takes
                // bits 6 and 7 of byte 0 and bit 0 of byte 1. One or two bits left at the end of a
                // frame are dropped.
                for (size_t bit = 0; bit + 3 <= f.size() * 8; bit += 3) {
                    int c = 0;
                    for (int k = 0; k < 3; ++k) c |= ((f[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << k;
                    codes.push_back(static_cast<uint8_t>(c));
                }
                std::vector<int16_t> pcm(codes.size());
                g726_decode(m_pG726, pcm.data(), codes.data(), static_cast<int>(codes.size()));
                Append16(pcm);
                break;
            }
            default: break;
        }
    }
    const std::vector<uint8_t>& Bytes() const { return m_ab; }

private:
    void Append16(const std::vector<int16_t>& pcm) {
        const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
        m_ab.insert(m_ab.end(), p, p + pcm.size() * 2);
    }
    AudioKind m_e;
    g726_state_t* m_pG726 = nullptr;
    std::vector<uint8_t> m_ab;
};

struct WavData {
    uint16_t wBits = 0, wChannels = 0;
    uint32_t dwRate = 0;
    std::vector<uint8_t> abData;
};
WavData ReadWav(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::vector<uint8_t> ab((std::istreambuf_iterator<char>(in)), {});
    WavData w;
    // A missing or short file leaves every field zero, which the width and rate checks in the test
    // then report.
    if (ab.size() < 44) return w;
    std::memcpy(&w.wChannels, &ab[22], 2);
    std::memcpy(&w.dwRate, &ab[24], 4);
    std::memcpy(&w.wBits, &ab[34], 2);
    uint32_t dwData = 0;
    std::memcpy(&dwData, &ab[40], 4);
    w.abData.assign(ab.begin() + 44, ab.begin() + 44 + std::min<size_t>(dwData, ab.size() - 44));
    return w;
}

using AudioPlayTest = qdx_it::RegisteredModuleTest<>;

TEST_F(AudioPlayTest, EachCodecPlaysItsRecordedSoundIntoTheWav) {
    struct Row {
        const char* szName;
        AudioKind eAudio;
        uint16_t wBits;
    };
    const Row rows[] = {
        {"adpcm", AudioKind::kAdpcm, 16},
        {"mulaw", AudioKind::kMulaw, 8},
        {"pcm8", AudioKind::kPcm8, 8},
        {"g726", AudioKind::kG726, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.szName);
        RecordingOptions opt =
            qdx_it::SmallRecording(WorkDir() + "/" + row.szName + ".qdx", VideoKind::kJpeg, row.eAudio, 25, 64, 48);
        opt.bKeepPayloads = true;
        RecordingResult rec = qdx_it::MakeTestRecording(opt);
        ASSERT_FALSE(rec.mediaFiles.empty());
        ASSERT_GT(rec.dwAudioFrames, 0u);
        ReferenceSound ref(row.eAudio);
        // The most sound any one frame decodes to, in bytes. It is the tolerance for the length
        // and duration checks at the end.
        size_t cbFrameMax = 0;
        for (const RecordedFrame& fr : rec.frames) {
            if (fr.bVideo) continue;
            const size_t cbBefore = ref.Bytes().size();
            ref.Add(fr.bytes);
            cbFrameMax = std::max(cbFrameMax, ref.Bytes().size() - cbBefore);
        }

        const std::string strWav = WorkDir() + "/" + row.szName + ".wav";
        // A file left by an earlier run must not be mistaken for this run's output.
        std::remove(strWav.c_str());
        IBaseFilter* pFilter = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&pFilter)),
                  S_OK);
        IQDXPBControl* pControl = nullptr;
        ASSERT_EQ(pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
        QDXPB_CALLBACK cb{};
        cb.AudioFlag = 1;
        ASSERT_EQ(pControl->Initial(&cb), 1);
        CWavSinkPin* pWav = new CWavSinkPin(strWav);
        // The test's own reference keeps the sink alive after the graph is gone, when Finish is
        // called on it.
        pWav->AddRef();
        pWav->SetMaxRecorded(64);
        {
            CFilterGraph graph;
            ASSERT_EQ(graph.AddFilter(pFilter), S_OK);
            std::vector<IPin*> apPins = CFilterGraph::OutputPins(pFilter);
            ASSERT_GT(apPins.size(), kAudioPinIndex);
            CSinkPin* pVideoSink = nullptr;
            ASSERT_EQ(graph.ConnectToSink(apPins[0], &pVideoSink), S_OK);
            pVideoSink->SetMaxRecorded(64);
            ASSERT_EQ(graph.ConnectToSink(apPins[kAudioPinIndex], pWav, nullptr), S_OK);
            // OutputPins hands over a reference on each pin, to be released here once the
            // connections are made.
            for (IPin* p : apPins) p->Release();
            ASSERT_EQ(graph.Run(false), S_OK);

            QDXPB_ADD add{};
            std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", rec.mediaFiles.at(0).c_str());
            add.bAudioMode = 1;
            DWORD dwChannel = 1;
            ASSERT_EQ(pControl->Add(&dwChannel, &add, 0, nullptr), 1);
            EXPECT_EQ(add.bAudioMode, 1);
            // Played as fast as the graph goes: done once the sound stops growing.
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            DWORD dwSeen = 0;
            auto tQuiet = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < tEnd) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const DWORD dwNow = pWav->SoundBytes();
                // While no sound has arrived the quiet timer keeps restarting, so a slow start is
                // not taken for the end. After that, 300 ms without growth ends the wait, and tEnd
                // limits it to 20 seconds in all.
                if (dwNow != dwSeen || dwNow == 0) {
                    dwSeen = dwNow;
                    tQuiet = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - tQuiet > std::chrono::milliseconds(300)) {
                    break;
                }
            }
            EXPECT_GT(pWav->FillerCount(), 0u);
            pControl->Exit();
            graph.Stop();
        }
        // Finish completes the file, so it has to come before ReadWav.
        EXPECT_TRUE(pWav->Finish());
        pWav->Release();
        pControl->Release();
        pFilter->Release();

        WavData wav = ReadWav(strWav);
        EXPECT_EQ(wav.wBits, row.wBits);
        EXPECT_EQ(wav.wChannels, 1);
        EXPECT_EQ(wav.dwRate, 8000u);
        // Play ends with the last picture's record, so sound recorded behind it is not played.
        ASSERT_LE(wav.abData.size(), ref.Bytes().size());
        EXPECT_GE(wav.abData.size() + cbFrameMax, ref.Bytes().size());
        // The fatal length check above keeps this comparison from running past the end of the
        // reference.
        EXPECT_TRUE(std::equal(wav.abData.begin(), wav.abData.end(), ref.Bytes().begin()))
            << "the delivered sound differs from the reference decode";
        // The sound lasts as long as the recording, within one frame.
        const double dWavMs = wav.abData.size() * 1000.0 / (8000.0 * row.wBits / 8);
        // The same conversion as for the whole file: 2,048 bytes last 128 ms at 16 bits and 256 ms
        // at 8 bits.
        const double dFrameMs = cbFrameMax * 1000.0 / (8000.0 * row.wBits / 8);
        EXPECT_NEAR(dWavMs, rec.dwDurationMs, dFrameMs) << "frame of " << dFrameMs << " ms";
    }
}

}  // namespace
