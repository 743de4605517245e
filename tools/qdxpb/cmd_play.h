// The example host's "play", "info" and "demo" subcommands.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace qdxpb_tool {

struct PlayCommandArgs {
    std::string strRecording;
    int nChannel = 1;
    std::string strFramesDir;
    int nEvery = 1;
    int nUntil = 0;
    bool bRealtime = false;
    std::string strAudioWav;
    std::vector<std::string> astrAt;  // --at N:ACTION, checked by the parser
    bool bTrace = false;
};

// Adds "play" and "info" to the application; the arguments land in *pArgs.
void AddPlayCommands(CLI::App& app, PlayCommandArgs* pArgs, CLI::App** ppPlay, CLI::App** ppInfo);

int RunPlay(const PlayCommandArgs& args);
int RunInfo(const std::string& strRecording);
// Makes a short sample recording in strDir, plays it through the module registered from
// strModule and writes a contact sheet of every 25th picture there.
int RunDemo(const std::string& strModule, const std::string& strDir);

}  // namespace qdxpb_tool
