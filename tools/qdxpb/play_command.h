// "qdxpb play REC [REC ...]": plays up to 16 recordings at once through the registered module,
// on channels 1..N of one filter, writing the pictures and the first channel's sound when asked,
// with a script of controls; "qdxpb demo" makes a sample recording and plays it.
#pragma once

#include <string>
#include <vector>

#include "tools/qdxpb/command.h"
#include "tools/qdxpb/play_session.h"

namespace qdxpb_tool {

// What the play command line asks for, apart from the recordings and their channels.
struct PlayOutput {
    std::string framesDir;  // pictures as DIR/000001.png, or DIR/chN/000001.png for several channels
    int every = 1;          // write every K-th picture
    std::string audioWav;
    bool trace = false;
    // A download played: a contact sheet of the first ten pictures kept (every K-th), as PNG.
    std::string sheet;
};

// Plays with the options (one recording on options.nChannel, several on channels 1..N) and
// writes what the output asks for, printing one summary line per channel, or one error line for
// a failed channel. Output paths are checked before anything plays. This is the play path a
// command that plays what it fetches reuses.
int PlayAndReport(PlayOptions options, const std::vector<std::string>& recordings, const PlayOutput& output);
// The same for the download options.download starts on download channel options.nChannel: its
// pictures and sound written as they are delivered while it arrives.
int PlayDownloadAndReport(PlayOptions options, const PlayOutput& output);

Command AddPlayCommand(CLI::App& app);
// defaultModule: the module built beside the tool, registered by the demo.
Command AddDemoCommand(CLI::App& app, const std::string& defaultModule);

}  // namespace qdxpb_tool
