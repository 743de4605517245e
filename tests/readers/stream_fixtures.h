// Builders for the device stream layouts the download readers take, and the encoder frames
// they carry: small, explicit byte layouts written from the device forms, so the tests do not
// lean on the code under test to make their input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "tests/readers/bytes.h"

namespace qdxtest {

// --- Encoder frames ---
// Frames of the test pattern from libavcodec's MPEG-4 encoder or libx264 (kind "mpeg4" or
// "h264"), one access unit each. Empty on an encoder failure (with *pError).
struct EncodedFrame {
    Bytes bytes;
    bool bKey;
};
std::vector<EncodedFrame> EncodeFrames(const char* szKind, int nWidth, int nHeight, int nFrames, int nGop,
                                       std::string* pError);
// An MPEG-4 frame as the devices send it: without the visual object sequence and visual object
// headers (00 00 01 B0, B5) and without user data (00 00 01 B2), so a key frame begins with its
// video object start 00 00 01 00.
Bytes DeviceMpeg4Frame(const Bytes& encoded);
// An H.264 frame with every start code made 4 bytes long.
Bytes LongStartCodes(const Bytes& encoded);
// An H.264 frame as the devices send it: without the encoder's SEI units, start codes as they
// were (the first unit and the parameter sets behind 4-byte ones, later slices behind 3-byte ones).
Bytes DeviceH264Frame(const Bytes& encoded);

// --- The BridPacket layout (before the byte-pair exchange) ---
// A video packet: 00 00 01 E0, PTS at 9-13 (flags byte 7 = 0x80), head of 32 bytes (byte 20
// any value but 0x53) or 104 (byte 20 = 0x53), the packet length at 24-26, the date-time at
// 27-31, then the payload.
Bytes BridVideoPacket(const Bytes& payload, uint64_t qwPts, bool bLongHead = false, DWORD dwDateWord = 0,
                      BYTE bStreamId = 0xE0);
// An audio packet: the same head fields in a 32-byte head, whose length counts it; the whole
// packet is the audio frame.
Bytes BridAudioPacket(const Bytes& sound, uint64_t qwPts, DWORD dwDateWord = 0);
// The device's packed date-time word of bytes 28-31 (year 2000..2063).
DWORD BridDateWord(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond);
// Exchanges the two bytes of every 16-bit word (a trailing odd byte stays).
Bytes SwapPairs(const Bytes& b);
// The 8-byte head of a block of the Hask stream, then the block's bytes.
Bytes HaskBlock(const Bytes& swappedBytes);

// --- MPEG-4 with user-data records (QDXFjelDWReader) ---
Bytes FjelVideoPacket(const Bytes& mpeg4Frame, DWORD dwSeconds, DWORD dwMicroseconds);
Bytes FjelAudioPacket(const Bytes& sound, DWORD dwSeconds, DWORD dwMicroseconds, WORD wTag = 0x0F06);

// --- H.264 with private units (QDXGormDWReader) ---
Bytes GormVideoPacket(const Bytes& h264Frame, WORD wFrameTypeWord, DWORD dwSeconds, DWORD dwMicroseconds);
Bytes GormAudioPacket(const Bytes& sound, DWORD dwSeconds, DWORD dwMicroseconds);

// --- Extension records (_DWReader) ---
Bytes ExtRecord(WORD wTag, const Bytes& body);
// A packet: the prefix, then a picture record, a time record (0x0F01), optional extra records,
// and the lengths record (0x0F0B, run length from the first mark), then the payload.
Bytes ExtPacket(const Bytes& prefix, const Bytes& payload, DWORD dwSeconds, DWORD dwMicroseconds,
                const Bytes& extraRecords = {}, WORD wWidth = 352, WORD wHeight = 288);

// A baseline JPEG of the test pattern from libjpeg-turbo (4:2:0).
Bytes EncodeJpeg(int nWidth, int nHeight, int nQuality, bool bProgressive = false);

}  // namespace qdxtest
