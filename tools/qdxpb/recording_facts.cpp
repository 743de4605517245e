/*
 * Gathers what can be learned about a recording from its media file's head, its index file and its
 * packets, then turns those facts into one sentence naming the first problem. ExamineRecording
 * fills a RecordingFacts in stages: the head comes first, because every later offset check starts
 * from the head's length, then the index walk, then a packet walk for codecs the index did not
 * yield. ProblemOf and RepairCanHelp read only the filled facts and touch no file. The name
 * functions at the end turn codec numbers into text.
 */
#include "tools/qdxpb/recording_facts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/files.h"
#include "platform/kernel.h"
#include "record/file_names.h"
#include "record/header_reading.h"
#include "record/index_reading.h"
#include "record/packet_header.h"

namespace qdxpb_tool {

namespace {

bool IsSoundKind(DWORD kind) {
    return kind == QDX_KIND_ADPCM || kind == QDX_KIND_MULAW || kind == QDX_KIND_PCM8 || kind == QDX_KIND_G726;
}

// QDX_KIND_UNKNOWN counts as a valid kind, so such a record raises no index problem; like the key
// and inter kinds it is counted as video.
bool IsKnownKind(DWORD kind) {
    return kind == QDX_KIND_UNKNOWN || kind == QDX_KIND_KEY || kind == QDX_KIND_INTER || IsSoundKind(kind);
}

// Offset of the first packet. A stored length of 0 stands for the default header size, and 2 more
// bytes follow either way: a length of 100 gives 102.
DWORD HeaderEnd(const QDX_MAIN_HEADER& head) {
    return (head.wHeaderLen == 0 ? QDX_MAIN_HEADER_SIZE : head.wHeaderLen) + 2u;
}

// The packet header at offset; false when it cannot be read there.
bool ReadPacketAt(std::ifstream& media, uint64_t offset, QDX_PACKET_INFO* info, DWORD* headerLen) {
    BYTE window[QDX_PACKET_WINDOW] = {};
    // A read that met the end of the file leaves the stream failed, and the next seek would then
    // fail too. The walks share one stream, so the state is cleared first.
    media.clear();
    media.seekg(static_cast<std::streamoff>(offset));
    media.read(reinterpret_cast<char*>(window), sizeof window);
    // Near the end of the file fewer bytes than the window arrive. That is no error in itself: the
    // parser is given the count and decides whether a header fits.
    const auto got = static_cast<DWORD>(media.gcount());
    return got > 0 && ParseStreamPacketHeader(window, got, info, headerLen) == 1;
}

// Sets either openError or headResult; the caller tests openError first, since headResult means
// nothing when the file did not open.
void ReadHead(RecordingFacts* f) {
    // Opened once plainly first, for the system's own words when it cannot be.
    std::FILE* probe = std::fopen(f->path.c_str(), "rb");
    if (probe == nullptr) {
        f->openError = std::strerror(errno);
        return;
    }
    std::fclose(probe);
    // Sharing both read and write lets the head be read while another program still has the file
    // open for writing.
    HANDLE h = CreateFileA(f->path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        f->openError = "it cannot be opened for reading";
        return;
    }
    f->headResult = LoadMainHeader(h, &f->head, &f->options);
    CloseHandle(h);
}

// Walks the index: the counts, whether its records make sense, and where the media file stops
// holding the packets they point to.
void ReadIndex(RecordingFacts* f, std::ifstream& media) {
    std::ifstream index(f->indexPath, std::ios::binary);
    if (!index) return;
    QDX_INDEX_RECORD rec{};
    uint32_t previousOffset = 0;
    uint32_t lastPresent = 0;
    uint32_t lastPresentOffset = 0;
    // A partial record at the end of the index fails the read, so it ends the walk and is not
    // counted.
    while (index.read(reinterpret_cast<char*>(&rec), sizeof rec)) {
        const uint32_t n = ++f->records;
        // Only the first problem is kept, but counting goes on to the end, so the totals cover the
        // whole index even when it is damaged.
        if (f->indexProblem.empty()) {
            if (rec.dwFrameNo != n) {
                f->indexProblem =
                    "record " + std::to_string(n) + " carries frame number " + std::to_string(rec.dwFrameNo);
            } else if (!IsKnownKind(rec.dwKind)) {
                char kind[16];
                std::snprintf(kind, sizeof kind, "0x%X", rec.dwKind);
                f->indexProblem = "record " + std::to_string(n) + " has the unknown kind " + kind;
            } else if (rec.dwOffset < HeaderEnd(f->head) || (n > 1 && rec.dwOffset <= previousOffset)) {
                f->indexProblem = "record " + std::to_string(n) + " points to offset " + std::to_string(rec.dwOffset) +
                                  ", not after the record before it";
            }
        }
        previousOffset = rec.dwOffset;
        if (IsSoundKind(rec.dwKind)) {
            ++f->soundFrames;
        } else {
            ++f->videoFrames;
            f->keyFrames += rec.dwKind == QDX_KIND_KEY ? 1 : 0;
        }
        // Once a record points past the end of the media file, lastPresent stays at the last one
        // before it, even if later records point inside again.
        if (f->firstMissingRecord == 0) {
            if (rec.dwOffset >= f->mediaBytes) {
                f->firstMissingRecord = n;
            } else {
                lastPresent = n;
                lastPresentOffset = rec.dwOffset;
            }
        }
        // The first picture and the first sound tell the codecs and the picture size.
        if (f->indexProblem.empty() &&
            ((IsSoundKind(rec.dwKind) && f->soundCodec == 0) || (!IsSoundKind(rec.dwKind) && f->videoCodec == 0))) {
            QDX_PACKET_INFO info;
            DWORD headerLen = 0;
            if (ReadPacketAt(media, rec.dwOffset, &info, &headerLen)) {
                if (IsSoundKind(rec.dwKind)) {
                    f->soundCodec = info.bStreamType;
                } else {
                    f->videoCodec = info.bStreamType;
                    f->width = info.wWidth;
                    f->height = info.wHeight;
                }
            }
        }
    }
    // The last packet the media file begins must also end inside it.
    if (lastPresent != 0) {
        QDX_PACKET_INFO info;
        DWORD headerLen = 0;
        if (!ReadPacketAt(media, lastPresentOffset, &info, &headerLen) ||
            uint64_t{lastPresentOffset} + headerLen + 2 + info.dwPayloadLen > f->mediaBytes)
            f->firstMissingRecord = lastPresent;
    }
}

bool IsSoundCodec(BYTE codec) {
    return codec == QDX_AUDIO_ADPCM || codec == QDX_AUDIO_MULAW || codec == QDX_AUDIO_PCM8 || codec == QDX_AUDIO_G726;
}

// Without an index to point at them, the first packets of the media file tell the codecs.
void ReadCodecsFromPackets(RecordingFacts* f, std::ifstream& media) {
    constexpr int kPacketsLooked = 200;
    uint64_t at = HeaderEnd(f->head);
    // Stops once both codecs are known, at the end of the file or after 200 packets, fillers
    // included, so a long recording without sound is not read through.
    for (int i = 0; i < kPacketsLooked && at < f->mediaBytes && (f->videoCodec == 0 || f->soundCodec == 0); ++i) {
        QDX_PACKET_INFO info;
        DWORD headerLen = 0;
        // Each packet's position comes from the length of the one before, so an unreadable header
        // ends the walk; codecs already found are kept.
        if (!ReadPacketAt(media, at, &info, &headerLen)) return;
        if (info.wMagic != QDX_FILLER_MAGIC) {
            if (IsSoundCodec(info.bStreamType)) {
                if (f->soundCodec == 0) f->soundCodec = info.bStreamType;
            } else if (f->videoCodec == 0) {
                f->videoCodec = info.bStreamType;
                f->width = info.wWidth;
                f->height = info.wHeight;
            }
        }
        at += uint64_t{headerLen} + 2 + info.dwPayloadLen;
    }
}

}  // namespace

RecordingFacts ExamineRecording(const std::string& mediaPath) {
    RecordingFacts f;
    f.path = mediaPath;
    std::error_code ec;
    // The error_code form does not throw; a file that does not exist is reported through openError
    // by ReadHead.
    f.mediaBytes = std::filesystem::file_size(mediaPath, ec);
    ReadHead(&f);
    if (!f.openError.empty()) return f;
    char indexName[MAX_PATH];
    if (MakeIndexFileName(mediaPath.c_str(), indexName, sizeof indexName)) {
        f.indexPath = indexName;
        f.indexExists = std::filesystem::is_regular_file(f.indexPath, ec);
    }
    // Without a good head the packet offsets are unknown, so the packet and index facts keep their
    // initial values. The index name is worked out before this, as it needs only the path.
    if (f.headResult != 1) return f;
    HANDLE index = nullptr;
    f.indexResult = OpenIndexFile(&index, mediaPath.c_str());
    // Only the result of opening is wanted here; ReadIndex opens the index again by its own path.
    if (index != nullptr && index != INVALID_HANDLE_VALUE) CloseHandle(index);
    std::ifstream media(mediaPath, std::ios::binary);
    QDX_PACKET_INFO first;
    DWORD headerLen = 0;
    if (f.mediaBytes <= HeaderEnd(f.head))
        f.packetProblem = "it holds no packet after its head";
    else if (!ReadPacketAt(media, HeaderEnd(f.head), &first, &headerLen))
        f.packetProblem = "its first packet, at byte " + std::to_string(HeaderEnd(f.head)) + ", cannot be read";
    if (f.indexExists) ReadIndex(&f, media);
    // Also runs when the index was read but left a codec at 0, for example because its first
    // record was damaged.
    if (f.videoCodec == 0 || f.soundCodec == 0) ReadCodecsFromPackets(&f, media);
    if (f.indexExists && f.records == 0 && f.indexProblem.empty()) f.indexProblem = "it holds no record";
    return f;
}

// Returns an empty string when nothing is wrong. The order matters: each check relies on the
// earlier ones having passed, since ExamineRecording stops early and leaves later facts unfilled.
std::string ProblemOf(const RecordingFacts& f) {
    if (!f.openError.empty()) return "it cannot be opened (" + f.openError + ")";
    if (f.headResult == -1) return "it has no readable head (too short, or not a recording)";
    if (f.headResult == -2) return "its head has no end mark";
    if (f.indexPath.empty()) return "its name has no extension, so its index file cannot be found";
    if (!f.packetProblem.empty()) return f.packetProblem;
    if (!f.indexExists) return "its index file " + f.indexPath + " is missing";
    if (!f.indexProblem.empty()) return "its index file " + f.indexPath + " is damaged: " + f.indexProblem;
    // Tested before the counts are compared, so a head counting 0 beside an index of 50 records
    // reads as an unfinished recording, not as a mismatch.
    if (f.head.dwIndexCount == 0) return "its head counts no frames (the recording was not finished)";
    if (f.indexResult == 0 || f.records != f.head.dwIndexCount)
        return "its index file " + f.indexPath + " holds " + std::to_string(f.records) +
               " records where the head counts " + std::to_string(f.head.dwIndexCount);
    if (f.firstMissingRecord != 0)
        return "the media file ends before the packet of index record " + std::to_string(f.firstMissingRecord) +
               " of " + std::to_string(f.records);
    return "";
}

// A missing index qualifies, a head without its end mark does not. The size must exceed the head's
// end, because a file holding only a head has no packets to rebuild from.
bool RepairCanHelp(const RecordingFacts& f) {
    // The repair needs a head with its end mark and rebuilds everything after it.
    return f.openError.empty() && f.headResult == 1 && !f.indexPath.empty() && !ProblemOf(f).empty() &&
           f.mediaBytes > HeaderEnd(f.head);
}

std::string VideoCodecName(BYTE codec) {
    switch (codec) {
        case QDX_VIDEO_MPEG4: return "MPEG-4 (codec 1)";
        case QDX_VIDEO_JPEG: return "JPEG (codec 2)";
        case QDX_VIDEO_MPEG4_FAMILY1: return "MPEG-4 (codec 4)";
        case QDX_VIDEO_H264: return "H.264 (codec 8)";
        // Codec 0, which the walks treat as not found yet, also ends here and gives "unknown
        // (codec 0)".
        default: return "unknown (codec " + std::to_string(codec) + ")";
    }
}

std::string SoundCodecName(BYTE codec) {
    switch (codec) {
        case QDX_AUDIO_ADPCM: return "IMA ADPCM (codec 3)";
        case QDX_AUDIO_MULAW: return "G.711 mu-law (codec 6)";
        case QDX_AUDIO_PCM8: return "8-bit PCM (codec 7)";
        case QDX_AUDIO_G726: return "G.726 24 kbit/s (codec 9)";
        default: return "unknown (codec " + std::to_string(codec) + ")";
    }
}

// Describes the sound after decoding, not as stored: ADPCM and G.726 come out as 16-bit samples,
// mu-law and 8-bit PCM as 8-bit ones.
std::string DeliveredSoundFormat(BYTE codec) {
    switch (codec) {
        case QDX_AUDIO_ADPCM:
        case QDX_AUDIO_G726: return "16-bit mono PCM, 8000 Hz";
        case QDX_AUDIO_MULAW:
        case QDX_AUDIO_PCM8: return "8-bit mono PCM, 8000 Hz";
        default: return "none";
    }
}

}  // namespace qdxpb_tool
