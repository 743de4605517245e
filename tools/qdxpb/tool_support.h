// What every subcommand of the example host shares: its exit codes, its one-line errors, where
// the module's log lines go, the filter made through the registry with a message that says what
// to do when that fails, and the checks that an output path can be written before any work.
#pragma once

#include <string>

#include "platform/com.h"

namespace qdxpb_tool {

// One convention for every subcommand, and for qdxrec.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,  // the work failed
    kExitUsage = 2,   // the command line is wrong
};

// Prints "qdxpb: <message>" as one line on standard error and returns kExitFailed.
int Fail(const std::string& message);
// The same for a command line that is wrong: returns kExitUsage.
int UsageError(const std::string& message);

// Where the module's log lines go, set before the module is loaded: the file given, else
// standard error when verbose, else QDXPB_LOG_FILE when it is set, else nowhere. The tool's
// own copy of the log routine reads the same setting.
void RouteModuleLog(bool verbose, const std::string& logFile);

// The filter made through the registry, as riid; null with *error naming the cause and the
// next step ("the module is not registered; run \"qdxpb register\"").
void* CreateRegisteredFilter(REFIID riid, std::string* error);

std::string HexResult(HRESULT hr);

// Whether a file can be written at path without writing it: an existing file is opened for
// appending, a new one created and removed again. False with the system's error text.
bool CanWriteFile(const std::string& path, std::string* error);
// Makes the folder (and its parents) and checks that files can be created in it.
bool MakeWritableFolder(const std::string& path, std::string* error);

}  // namespace qdxpb_tool
