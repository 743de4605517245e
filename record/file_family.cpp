#include "record/file_family.h"

#include <cctype>
#include <cstring>

namespace {
struct ModelText {
    const char* szText;
    int nFamily;
};

// Local playback's table. The writer's texts are members of it (the family-5 one is the
// first family-5 text, which the repair table keeps), and no text is a prefix of another,
// so the playback-load thread's prefix match finds each one alone.
constexpr ModelText kPlaybackModels[8] = {
    {"NV16", 1}, {"DV08", 1}, {"HX04", 2}, {"TR09", 3}, {"FJ32", 4}, {"GM24", 7}, {"PSR", 5}, {"PSX", 5},
};
constexpr const char* kSecondFamily5 = "PSX";
constexpr const char* kWriterFamily6 = "GEN";

bool SameField(const char szModel[4], const char* szText) {
    char abText[4] = {};
    memcpy(abText, szText, strlen(szText));  // texts are three or four characters
    return memcmp(szModel, abText, 4) == 0;
}

bool PrefixMatch(const char szModel[4], const char* szText) {
    size_t n = strlen(szText);
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(szModel[i])) != std::toupper(static_cast<unsigned char>(szText[i])))
            return false;
    }
    return true;
}
}  // namespace

int FileFamilyForPlayback(const char szModel[4]) {
    for (const ModelText& m : kPlaybackModels)
        if (SameField(szModel, m.szText)) return m.nFamily;
    return QDX_FILE_FAMILY_6;
}

int FileFamilyForRepair(const char szModel[4]) {
    for (const ModelText& m : kPlaybackModels) {
        if (!SameField(szModel, m.szText)) continue;
        return strcmp(m.szText, kSecondFamily5) == 0 ? QDX_FILE_FAMILY_6 : m.nFamily;
    }
    return QDX_FILE_FAMILY_6;  // the writer's family-6 text included
}

int FileFamilyForPlaybackLoad(const char szModel[4]) {
    for (const ModelText& m : kPlaybackModels)
        if (PrefixMatch(szModel, m.szText)) return m.nFamily;
    if (PrefixMatch(szModel, kWriterFamily6)) return QDX_FILE_FAMILY_6;
    return QDX_FILE_FAMILY_ERROR;
}

const char* WriterModelText(int nDeviceFamily) {
    switch (nDeviceFamily) {
        case 1: return "PSR";   // family 5
        case 2: return "HX04";  // family 2
        case 3: return "NV16";  // family 1
        default: return kWriterFamily6;
    }
}
