// A media file and its index from outside: the head reader, the packet walk through both
// header readers, the consistency check, key-frame scans and the index cache.
// Input: u16 length of the media file, the media bytes, then the index bytes.
#include <cstdint>
#include <memory>

#include "fuzz/record_fuzz_files.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/record_codec.h"

namespace {
struct StreamFields {
    HANDLE hIndexFile;
    BYTE baIndexCache[QDX_INDEX_CACHE_SIZE];
    DWORD dwIndexCacheLen = 0;
    DWORD dwIndexCachePos = 0;
    DWORD dwIndexCacheOffset = 0;
    DWORD dwChannel = 1;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t nMedia = std::min<size_t>(size - 2, data[0] | (data[1] << 8));
    FuzzFiles files;
    files.Put("f/cam.qdx", data + 2, nMedia);
    files.Put("f/cam.idx", data + 2 + nMedia, size - 2 - nMedia);

    HANDLE hMedia = files.OpenHandle("f/cam.qdx");
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS opt;
    int nSync = LoadMainHeader(hMedia, &head, &opt);
    OVERLAPPED ov = {};
    QDX_MAIN_OPTIONS opt2;
    int nOvp = LoadMainHeader_OVP(hMedia, &ov, &head, &opt2);
    if ((nSync == 1) != (nOvp == 1)) __builtin_trap();  // the two head readers agree
    if (nOvp == 1) {
        for (int i = 0; i < 64; ++i) {
            QDX_PACKET_INFO info;
            DWORD dwLen = 0;
            if (LoadStreamPacketHeader_OVP(hMedia, &ov, &info, &dwLen) != 1) break;
            if (info.dwPayloadLen > size) break;
            ov.Offset += info.dwPayloadLen;
        }
    }
    HANDLE hIndex = nullptr;
    if (OpenIndexFile(&hIndex, "f/cam.qdx") >= 0 && hIndex) {
        DWORD n = 3, off = 0;
        FindKeyFrameBackward(hIndex, &n, 0, &off);
        n = 1;
        FindKeyFrameForward(hIndex, &n, 0, &off);
        auto s = std::make_unique<StreamFields>();
        s->hIndexFile = hIndex;
        RecordSeek(hIndex, 36, FILE_BEGIN);
        LoadMTBuff(s.get());
        LoadMTBuffBackward(s.get());
    }
    if (size >= QDX_GRP_HEAD_SIZE) {
        QDX_GRP_HEAD g;
        GetGroupHead(data, &g);
        GroupHeadIsValid(g);
    }
    FindStartCode(5, data, static_cast<int>(size));
    FindStartCode(1, data, static_cast<int>(size));
    return 0;
}
