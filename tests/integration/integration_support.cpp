/*
 * Sets up and clears away the surroundings of an end-to-end test. UseTestRegistry has to run
 * before RegisterModule, so that registration finds the private store, and RemoveTestRegistry
 * comes after the last unregistering. The two share the folder's path through one file-level
 * string. Problems making the registry folder or a recording are reported as non-fatal test
 * failures, so callers still get control back.
 */
#include "tests/integration/integration_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "host/com_host.h"
#include "platform/registry.h"

namespace qdx_it {

namespace {
namespace fs = std::filesystem;
std::string g_strRegistryDir;
}  // namespace

const char* ModulePath() {
    return QDXPB_MODULE_PATH;
}

std::string WorkDir(const std::string& strSuite, const std::string& strName) {
    // Suite "drift_play" gets drift_play_work; with a name, only that subfolder is emptied and its
    // siblings stay.
    fs::path d = fs::path(QDX_BINARY_DIR) / "tests/integration" / (strSuite + "_work");
    if (!strName.empty()) d /= strName;
    std::error_code ec;
    fs::remove_all(d, ec);
    fs::create_directories(d, ec);
    return d.string();
}

void UseTestRegistry() {
    // A writable array, because mkdtemp replaces the X's in place.
    char szTemplate[] = "/tmp/qdx_it_regXXXXXX";
    if (mkdtemp(szTemplate) == nullptr) {
        ADD_FAILURE() << "cannot make a registry folder";
        return;
    }
    g_strRegistryDir = szTemplate;
    const std::string strFile = g_strRegistryDir + "/registry";
    // The module reads the variable, this process's registry layer the setting.
    setenv("QDXPB_REGISTRY", strFile.c_str(), 1);
    platform::SetRegistryFile(strFile.c_str());
}

void RemoveTestRegistry() {
    // Empty when mkdtemp failed or the folder is already removed.
    if (g_strRegistryDir.empty()) return;
    std::error_code ec;
    fs::remove_all(g_strRegistryDir, ec);
    g_strRegistryDir.clear();
}

bool RegisterModule(bool bRegister) {
    if (!bRegister) CoFreeUnusedLibraries();
    return host::RegisterServer(ModulePath(), bRegister) == S_OK;
}

RecordingOptions SmallRecording(const std::string& strOut, VideoKind eVideo, AudioKind eAudio, int nFrames, int nWidth,
                                int nHeight, int nGop) {
    RecordingOptions opt;
    opt.strOut = strOut;
    opt.eVideo = eVideo;
    opt.eAudio = eAudio;
    opt.nFrames = nFrames;
    opt.nWidth = nWidth;
    opt.nHeight = nHeight;
    opt.nGop = nGop;
    return opt;
}

RecordingResult MakeTestRecording(const RecordingOptions& opt) {
    RecordingResult res;
    const int rc = MakeRecording(opt, &res);
    EXPECT_EQ(rc, 0) << res.strError;
    EXPECT_FALSE(res.mediaFiles.empty()) << opt.strOut;
    // Lets callers check mediaFiles alone, even after a partly made recording.
    if (rc != 0) res.mediaFiles.clear();
    return res;
}

}  // namespace qdx_it
