// Local playback end to end: the module loaded through the host library, its pins connected to
// sinks and running, channels added and stopped through the control interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "include/qdxpb.h"
#include "platform/registry.h"
#include "tools/recmaker/recording.h"

namespace {

// Makes two short recordings once for the whole suite and registers the module anew around each
// test.
class PlaybackModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char szTemplate[] = "/tmp/qdx_playback_intXXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        std::string strRegistry = s_strDir + "/registry";
        setenv("QDXPB_REGISTRY", strRegistry.c_str(), 1);
        platform::SetRegistryFile(strRegistry.c_str());
        // The order matters: the test plays s_astrFiles[channel - 1], so channel 1 gets the JPEG
        // recording without sound and channel 2 the MPEG-4 one with ADPCM sound.
        for (VideoKind eKind : {VideoKind::kJpeg, VideoKind::kMpeg4}) {
            RecordingOptions opt;
            opt.strOut = s_strDir + (eKind == VideoKind::kJpeg ? "/jpeg.qdx" : "/mp4.qdx");
            opt.eVideo = eKind;
            opt.eAudio = eKind == VideoKind::kMpeg4 ? AudioKind::kAdpcm : AudioKind::kNone;
            opt.nFrames = 40;
            opt.nWidth = 64;
            opt.nHeight = 48;
            opt.nGop = 10;
            RecordingResult res;
            ASSERT_EQ(MakeRecording(opt, &res), 0) << res.strError;
            s_astrFiles.push_back(res.mediaFiles[0]);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed clean-up cannot disturb the
        // results.
        std::filesystem::remove_all(s_strDir, ec);
    }
    void SetUp() override { ASSERT_EQ(host::RegisterServer(QDXPB_MODULE_PATH, true), S_OK); }
    void TearDown() override {
        // The module can only be counted as gone once the unused libraries have been freed.
        CoFreeUnusedLibraries();
        EXPECT_EQ(host::LoadedModuleCount(), 0u);
        EXPECT_EQ(host::RegisterServer(QDXPB_MODULE_PATH, false), S_OK);
    }
    static std::string s_strDir;
    static std::vector<std::string> s_astrFiles;
};
std::string PlaybackModule::s_strDir;
std::vector<std::string> PlaybackModule::s_astrFiles;

TEST_F(PlaybackModule, AddAndStopThroughTheControlInterfaceWithTheGraphRunning) {
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pFilter)),
              S_OK);
    IQDXPBControl* pControl = nullptr;
    ASSERT_EQ(pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
    QDXPB_CALLBACK cb{1, nullptr, nullptr, 0};
    ASSERT_EQ(pControl->Initial(&cb), 1);
    {
        CFilterGraph graph;
        graph.AddFilter(pFilter);
        ASSERT_EQ(graph.ConnectAll(), S_OK);
        ASSERT_EQ(graph.Run(false), S_OK);
        // Repeating the round on the same two channels shows that Stop makes a channel usable
        // again.
        for (int round = 0; round < 3; ++round) {
            for (DWORD ch = 1; ch <= 2; ++ch) {
                QDXPB_ADD add{};
                std::snprintf(add.szFilePath, sizeof add.szFilePath, "%s", s_astrFiles[ch - 1].c_str());
                // Add takes the channel by address, so it gets a copy and cannot change the loop
                // variable.
                DWORD dw = ch;
                ASSERT_EQ(pControl->Add(&dw, &add, 0, nullptr), 1) << "round " << round << " channel " << ch;
                EXPECT_EQ(add.dwFirstIndex, 1u);
                // The mode follows the file: 2 for the recording without sound, 1 for the one with
                // it.
                EXPECT_EQ(add.bAudioMode, ch == 1 ? 2 : 1);
            }
            QDXPB_ADD again{};
            std::snprintf(again.szFilePath, sizeof again.szFilePath, "%s", s_astrFiles[0].c_str());
            DWORD dw = 1;
            // The refused Add must leave the running stream alone, which the successful Stop(1)
            // after it confirms.
            EXPECT_EQ(pControl->Add(&dw, &again, 0, nullptr), -1) << "the channel plays";
            EXPECT_EQ(pControl->Stop(1), 1);
            EXPECT_EQ(pControl->Stop(2), 1);
            EXPECT_EQ(pControl->Stop(2), 0) << "no stream any more";
        }
        // Exit is called while the graph still runs. The block then ends the graph's life before
        // the last references to the control and filter are released.
        EXPECT_EQ(pControl->Exit(), 1);
    }
    pControl->Release();
    pFilter->Release();
}

}  // namespace
