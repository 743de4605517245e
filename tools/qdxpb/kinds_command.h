// qdxpb kinds: the device tables the module chooses for itself (the model texts of the product
// table with their product codes and families, the product-type words with the reader each
// selects, and the live logins' model codes and stream settings), one line per row or as one
// JSON object.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/qdxpb/command.h"

namespace qdxpb_tool {

// The listing: one line per product row ("product ID MINOR code=N family=F reader=CLASS", "-"
// for a row without a minor id), per word ("word TEXT reader=CLASS"), per newer-header model
// ("newheader ID"), per CGI login model ("model ID role=fourth|further") and per stream setting
// ("setting NAME offsets=O,... rate15or30=B,... rate18or36=B,..."); or, with bJson,
// {"product_ids": [{"id", "minor", "code", "family"}], "words": [{"word", "reader"}],
//  "new_header_ids": [ID], "cgi_models": [{"id", "role"}], "stream_setting_offsets": [O],
//  "stream_settings": [{"name", "variants": [[B], [B]]}]}.
std::string KindsListing(bool bJson);

// Adds the "kinds" subcommand; it prints the listing and ends the run with 0.
Command AddKindsCommand(CLI::App& app);

}  // namespace qdxpb_tool
