// What the end-to-end tests share: a work folder per suite, the module registered in a
// registry file of the test process's own, and small recordings made by the recording maker.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/recmaker/recording.h"

namespace qdx_it {

// The module under test, built beside the tests.
const char* ModulePath();

// An empty folder for one suite's files (a case's, when strName is given), under the build tree
// so a failed run can be looked at; emptied when made.
std::string WorkDir(const std::string& strSuite, const std::string& strName = "");

// The registry store moves to a folder of this process's own, so test processes running at once
// never share one; RemoveTestRegistry deletes that folder.
void UseTestRegistry();
void RemoveTestRegistry();
// Registers the module (true) or unloads what is loaded and unregisters it (false).
bool RegisterModule(bool bRegister);

// A fixture whose suite uses its own registry and whose every test has the module registered.
template <class Base = ::testing::Test>
class RegisteredModuleTest : public Base {
protected:
    static void SetUpTestSuite() { UseTestRegistry(); }
    static void TearDownTestSuite() { RemoveTestRegistry(); }
    void SetUp() override { ASSERT_TRUE(RegisterModule(true)); }
    void TearDown() override { EXPECT_TRUE(RegisterModule(false)); }
};

// Options of a small recording at strOut: w x h pictures, key frames every nGop, no title or
// device time unless set afterwards.
RecordingOptions SmallRecording(const std::string& strOut, VideoKind eVideo, AudioKind eAudio, int nFrames, int nWidth,
                                int nHeight, int nGop = 10);
// Makes it; a failure is reported to the running test (strError) and leaves no media file.
RecordingResult MakeTestRecording(const RecordingOptions& opt);

}  // namespace qdx_it
