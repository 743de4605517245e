// What a host can learn of a recording from its files alone, without the module: the head, the
// index and the packets it points to. The example host shows these facts ("qdxpb info") and
// uses them to say why the module refused a recording and whether a repair can help.
#pragma once

#include <cstdint>
#include <string>

#include "record/record_types.h"

namespace qdxpb_tool {

struct RecordingFacts {
    std::string path;
    std::string openError;  // the system's text when the media file cannot be opened
    uint64_t mediaBytes = 0;
    int headResult = 0;  // as the head reader gives it: 1 read, -1 unreadable, -2 no end mark
    QDX_MAIN_HEADER head{};
    QDX_MAIN_OPTIONS options;
    // The index file beside the media file.
    std::string indexPath;
    bool indexExists = false;
    int indexResult = 0;   // as the module's consistency check gives it (1 consistent)
    uint32_t records = 0;  // whole records in the index file
    uint32_t videoFrames = 0, keyFrames = 0, soundFrames = 0;
    std::string indexProblem;  // why the index cannot be trusted, when it cannot
    // Record whose packet the media file does not hold (0: every packet is there).
    uint32_t firstMissingRecord = 0;
    // From the first picture's and the first sound's packet headers.
    BYTE videoCodec = 0, soundCodec = 0;
    WORD width = 0, height = 0;
    std::string packetProblem;  // the first packet after the head cannot be read
};

RecordingFacts ExamineRecording(const std::string& mediaPath);

// The likely cause of a refusal, as a clause ("its index file x.idx is missing"); empty when
// the files show nothing wrong.
std::string ProblemOf(const RecordingFacts& facts);
// A repair (rebuilding the index from the packets, mending damaged stretches) can mend it.
bool RepairCanHelp(const RecordingFacts& facts);

// Names for the codec bytes and the sound the audio pin makes of them.
std::string VideoCodecName(BYTE codec);
std::string SoundCodecName(BYTE codec);
std::string DeliveredSoundFormat(BYTE codec);

}  // namespace qdxpb_tool
