// qdxpb: the example host of the QDXPB_SF source filter. Each subcommand lives in a file of its
// own and is registered here with one line; exit codes are 0 success, 1 the work failed, 2 the
// command line is wrong. The module's log lines stay quiet unless --log or -v asks for them.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/qdxpb/command.h"
#include "tools/qdxpb/download_command.h"
#include "tools/qdxpb/info_command.h"
#include "tools/qdxpb/kinds_command.h"
#include "tools/qdxpb/play_command.h"
#include "tools/qdxpb/register_commands.h"
#include "tools/qdxpb/repair_command.h"
#include "tools/qdxpb/resize_command.h"
#include "tools/qdxpb/tool_support.h"

namespace {

// CLI11 returns the subcommands met in the parse here, not all that are registered: a bad play
// line gives "qdxpb play", and a line without a known subcommand gives just "qdxpb".
std::string CommandPath(const CLI::App& app) {
    std::string path = "qdxpb";
    for (const CLI::App* sub : app.get_subcommands()) path += " " + sub->get_name();
    return path;
}

std::string SubcommandNames(const std::vector<qdxpb_tool::Command>& commands) {
    std::string names;
    for (const auto& c : commands) names += (names.empty() ? "" : ", ") + c.app->get_name();
    return names;
}

// One line naming what was wrong and where to look.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, const std::vector<qdxpb_tool::Command>& commands) {
    // CLI11 throws for a help request too, with exit code 0; app.exit prints the help and hands
    // that code back.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    const std::string where = CommandPath(app);
    const std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty()) {
        // A leftover word without a leading dash is taken for a mistyped subcommand: "qdxpb plya
        // x" reports "plya" and lists the valid names. One that starts with a dash goes on to the
        // tests below.
        if (!extras.empty() && extras.front().rfind("-", 0) != 0)
            return qdxpb_tool::UsageError("unknown subcommand \"" + extras.front() + "\" (" +
                                          SubcommandNames(commands) + ")");
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && extras.empty())
            return qdxpb_tool::UsageError("no subcommand given (" + SubcommandNames(commands) +
                                          "); see \"qdxpb --help\"");
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !extras.empty()) {
        const bool option = extras.front().rfind("-", 0) == 0;
        return qdxpb_tool::UsageError(std::string(option ? "unknown option " : "unexpected argument ") +
                                      extras.front() + " for " + where + "; see \"" + where + " --help\"");
    }
    // Other errors keep CLI11's own wording, with the hint where to find help added.
    return qdxpb_tool::UsageError(std::string(e.what()) + "; see \"" + where + " --help\"");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qdxpb: example host of the QDXPB_SF source filter"};
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success, 1 the work failed, 2 the command line is wrong.");
    // -v and --log stand before or after the subcommand.
    app.fallthrough();
    // The parse writes into these two through references, so they must stay in scope until it is
    // done.
    bool verbose = false;
    std::string logFile;
    app.add_flag("-v,--verbose", verbose, "show the module's log lines on standard error");
    app.add_option("--log", logFile, "append the module's log lines to FILE");

    const std::string module = QDXPB_DEFAULT_MODULE;
    // Building the list registers the subcommands, so it has to come before the parse. Its order
    // is also the order of the names in the error lines.
    const std::vector<qdxpb_tool::Command> commands = {
        qdxpb_tool::AddRegisterCommand(app, module),
        qdxpb_tool::AddUnregisterCommand(app, module),
        qdxpb_tool::AddPinsCommand(app),
        qdxpb_tool::AddPlayCommand(app),
        qdxpb_tool::AddDownloadCommand(app),
        qdxpb_tool::AddInfoCommand(app),
        qdxpb_tool::AddRepairCommand(app),
        qdxpb_tool::AddResizeCommand(app, module),
        qdxpb_tool::AddKindsCommand(app),
        qdxpb_tool::AddDemoCommand(app, module),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return ParseFailure(app, e, commands);
    }
    // Tried before the command starts, so a log that cannot be written ends the run before any
    // work is done.
    if (!logFile.empty()) {
        std::string error;
        if (!qdxpb_tool::CanWriteFile(logFile, &error))
            return qdxpb_tool::Fail("cannot write the log to " + logFile + ": " + error);
    }
    // Set before the command runs, so that its first log lines already go to the right place.
    qdxpb_tool::RouteModuleLog(verbose, logFile);
    for (const auto& c : commands)
        if (c.app->parsed()) return c.run();
    // Only a fallback: with require_subcommand(1) a line without a subcommand has already failed
    // in the parse.
    return qdxpb_tool::kExitUsage;
}
