/*
 * Builds one listing of the device tables, either as text rows or as a single JSON object, and
 * hooks it up as a subcommand. Both forms grow in one string through the same loops, in a fixed
 * order of sections. In the JSON form a section's closing bracket is written together with the
 * next section's key, so moving or adding a section means changing the piece before it as well.
 */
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
        // Where char is signed, bytes from 0x80 up are negative; without this cast they would
        // count as below 0x20 and be escaped.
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

// Ties a product word to its reader for the listing. The pairs are written out here and not asked
// of ChooseDownloadReader, so a change to that choice needs the same change here.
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
    // Puts the comma before an element unless it is the first, so no list ends in a stray comma.
    // It has to be set back to true at the start of each section.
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
    // The live logins' tables: the newer-header models, the CGI login's model codes and the
    // stream settings the session login's configuration check writes.
    if (bJson) out += "], \"new_header_ids\": [";
    bFirst = true;
    for (const char* szId : kNewHeaderProductIds) {
        out += bJson ? std::string(bFirst ? "" : ", ") + JsonText(szId) : std::string("newheader ") + szId + "\n";
        bFirst = false;
    }
    if (bJson) out += "], \"cgi_models\": [";
    bFirst = true;
    // Shares out and bFirst with the function, so the fourth model and the further ones land in
    // one JSON list with the commas right.
    auto model = [&](const char* szId, const char* szRole) {
        out += bJson ? std::string(bFirst ? "" : ", ") + "{\"id\": " + JsonText(szId) +
                           ", \"role\": " + JsonText(szRole) + "}"
                     : std::string("model ") + szId + " role=" + szRole + "\n";
        bFirst = false;
    };
    model(kCgiFourthModelId, "fourth");
    for (const char* szId : kCgiFurtherModelIds) model(szId, "further");
    if (bJson) {
        // JSON gives the offsets once for all settings; the text form repeats them on each setting
        // line so that a line can be read alone.
        out += "], \"stream_setting_offsets\": [";
        for (size_t i = 0; i < kStreamSettingBytes; ++i)
            out += (i == 0 ? "" : ", ") + std::to_string(kStreamSettingOffsets[i]);
        out += "], \"stream_settings\": [";
    }
    bFirst = true;
    for (const QDX_STREAM_SETTING& setting : kVerifySystemSettings) {
        // Variant 0 is printed as rate15or30 and variant 1 as rate18or36; in JSON only their order
        // tells them apart.
        std::string variants[2];
        for (int v = 0; v < 2; ++v)
            for (size_t i = 0; i < kStreamSettingBytes; ++i)
                variants[v] += (i == 0 ? "" : bJson ? ", " : ",") + std::to_string(setting.abVariant[v][i]);
        if (bJson) {
            out += std::string(bFirst ? "" : ", ") + "{\"name\": " + JsonText(setting.szName) + ", \"variants\": [[" +
                   variants[0] + "], [" + variants[1] + "]]}";
        } else {
            std::string offsets;
            for (size_t i = 0; i < kStreamSettingBytes; ++i)
                offsets += (i == 0 ? "" : ",") + std::to_string(kStreamSettingOffsets[i]);
            out += std::string("setting ") + setting.szName + " offsets=" + offsets + " rate15or30=" + variants[0] +
                   " rate18or36=" + variants[1] + "\n";
        }
        bFirst = false;
    }
    if (bJson) out += "]}\n";
    return out;
}

Command AddKindsCommand(CLI::App& app) {
    auto* pKinds = app.add_subcommand(
        "kinds", "list the device tables: models, reader words, the live logins' models and stream settings");
    // CLI11 writes the flag during the parse, after this function has returned, so it lives on the
    // heap and the lambda's copy of the pointer keeps it alive.
    auto json = std::make_shared<bool>(false);
    pKinds->add_flag("--json", *json, "one JSON object instead of one line per row");
    return {pKinds, [json] {
                std::fputs(KindsListing(*json).c_str(), stdout);
                return kExitOk;
            }};
}

}  // namespace qdxpb_tool
