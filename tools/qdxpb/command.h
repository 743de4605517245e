// One subcommand of the example host: its place in the command line and what runs it. Each
// command file offers an Add...Command(app) that declares its options and returns this; main
// registers them one line each and runs the one that was given.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace qdxpb_tool {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;  // an exit code of tool_support.h
};

}  // namespace qdxpb_tool
