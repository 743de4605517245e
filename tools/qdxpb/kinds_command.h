// qdxpb kinds: the device tables the module's download reader choice reads (the model texts of
// the product table with their product codes and families, and the product-type words with the
// reader each selects), one line per row or as one JSON object.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// The listing: one line per product row ("product ID MINOR code=N family=F reader=CLASS", "-"
// for a row without a minor id) and per word ("word TEXT reader=CLASS"); or, with bJson,
// {"product_ids": [{"id", "minor", "code", "family"}], "words": [{"word", "reader"}]}.
std::string KindsListing(bool bJson);

// Adds the "kinds" subcommand; it prints the listing and ends the run with 0.
Command AddKindsCommand(CLI::App& app);

}  // namespace qdxpb_tool
