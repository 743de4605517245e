#include "tools/qdxpb/kinds_command.h"

#include <cstdio>
#include <memory>

#include "device/product_family.h"
#include "device/product_table.h"
#include "device/reader_choice.h"
#include "tools/qdxpb/tool_support.h"

namespace qdxpb_tool {

namespace {
std::string JsonText(const char* sz) {
    std::string s = "\"";
    for (const char* p = sz; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char sz6[8];
            std::snprintf(sz6, sizeof sz6, "\\u%04x", c);
            s += sz6;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

struct Word {
    const char* szWord;
    DownloadReaderKind kind;
};
// In the order the choice tests them.
constexpr Word kWords[] = {
    {kProductWordFjel, DownloadReaderKind::FjelDWReader},
    {kProductWordGorm, DownloadReaderKind::GormDWReader},
    {kProductWordExtension, DownloadReaderKind::ExtensionDWReader},
};
}  // namespace

std::string KindsListing(bool bJson) {
    std::string out = bJson ? "{\"product_ids\": [" : "";
    bool bFirst = true;
    for (const QDX_PRODUCT_ROW& row : kProductIdTable) {
        const int nFamily = ProductCodeToFamily(row.wCode);
        if (bJson) {
            out += std::string(bFirst ? "" : ", ") + "{\"id\": " + JsonText(row.szId) +
                   ", \"minor\": " + (row.szMinor != nullptr ? JsonText(row.szMinor) : "null") +
                   ", \"code\": " + std::to_string(row.wCode) + ", \"family\": " + std::to_string(nFamily) + "}";
        } else {
            out += std::string("product ") + row.szId + " " + (row.szMinor != nullptr ? row.szMinor : "-") +
                   " code=" + std::to_string(row.wCode) + " family=" + std::to_string(nFamily) +
                   " reader=" + DownloadReaderClassName(ChooseDownloadReader(row.wCode, "")) + "\n";
        }
        bFirst = false;
    }
    if (bJson) out += "], \"words\": [";
    bFirst = true;
    for (const Word& w : kWords) {
        if (bJson) {
            out += std::string(bFirst ? "" : ", ") + "{\"word\": " + JsonText(w.szWord) +
                   ", \"reader\": " + JsonText(DownloadReaderClassName(w.kind)) + "}";
        } else {
            out += std::string("word ") + w.szWord + " reader=" + DownloadReaderClassName(w.kind) + "\n";
        }
        bFirst = false;
    }
    if (bJson) out += "]}\n";
    return out;
}

Command AddKindsCommand(CLI::App& app) {
    auto* pKinds = app.add_subcommand("kinds", "list the device tables that choose the download reader");
    auto json = std::make_shared<bool>(false);
    pKinds->add_flag("--json", *json, "one JSON object instead of one line per row");
    return {pKinds, [json] {
                std::fputs(KindsListing(*json).c_str(), stdout);
                return kExitOk;
            }};
}

}  // namespace qdxpb_tool
