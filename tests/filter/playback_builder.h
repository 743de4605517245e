// A small builder of recorded files for the playback tests, written from the file layouts and
// independent of the record writer: a JPEG-kind media file whose frames have chosen sizes and
// sub-channels, with its index, and ways to damage both.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "record/packet_header.h"
#include "record/record_codec.h"
#include "record/record_types.h"

namespace playback_test {

// Writes small recordings whose content the tests know byte by byte, and damages them on request.
// BuildRecording assembles the media file in memory as main header, optional option block, two FF
// bytes and then one packet per frame, while it collects an index record for each packet. The
// returned BuiltFile keeps the packet offsets and payloads, which the damage helpers and the
// payload checks rely on. The helpers change the files on disk only, so the BuiltFile goes on
// describing the recording as first built.
struct BuiltFrame {
    DWORD dwPayloadLen;
    BYTE bSubChannel = 0;  // 0: the packet carries no sub-channel
    BYTE bCodec = QDX_VIDEO_JPEG;
};

struct BuiltFile {
    std::string strMedia, strIndex;
    std::vector<DWORD> offsets;  // of each packet
    std::vector<std::vector<BYTE>> payloads;
};

inline void PutBytes(const std::string& path, const std::vector<BYTE>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
}

inline std::vector<BYTE> GetBytes(const std::string& path) {
    std::vector<BYTE> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    if (f == nullptr) return v;
    // An int and not a BYTE, so that a data byte of FF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) v.push_back(static_cast<BYTE>(c));
    std::fclose(f);
    return v;
}

// Frame n's payload: its number in the first bytes, then a pattern.
inline BuiltFile BuildRecording(const std::string& strBase, const std::vector<BuiltFrame>& frames,
                                DWORD dwSubChannelMask = 0, BYTE bStreamKind = QDX_STREAM_JPEG) {
    BuiltFile out;
    out.strMedia = strBase + ".qdx";
    out.strIndex = strBase + ".idx";
    QDX_MAIN_OPTIONS opts;
    opts.dwSubChannelMask = dwSubChannelMask;
    DWORD dwOptFlags = dwSubChannelMask != 0 ? QDX_OPT_SUBCHANNEL : 0;
    BYTE abOpt[64] = {};
    DWORD dwOptLen = dwOptFlags != 0 ? BuildOptionBlock(dwOptFlags, opts, 0, abOpt, sizeof abOpt) : 0;
    QDX_MAIN_HEADER head{};
    head.wMagic = QDX_MAIN_MAGIC;
    // The length covers the fixed header and the option block but not the two FF bytes written
    // after them.
    head.wHeaderLen = static_cast<WORD>(QDX_MAIN_HEADER_SIZE + dwOptLen);
    std::memcpy(head.szModel, "TST", 3);
    head.dwIndexCount = static_cast<DWORD>(frames.size());
    head.wVersion = QDX_WRITER_VERSION;
    head.bStreamKind = bStreamKind;
    head.dwOptionFlags = dwOptFlags;
    head.dwFirstTimeStamp = 1000;
    // One interval past the last frame's stamp: with 12 frames the last packet has 1440 and the
    // header says 1480.
    head.dwLastTimeStamp = 1000 + 40 * static_cast<DWORD>(frames.size());
    std::vector<BYTE> media(QDX_MAIN_HEADER_SIZE);
    PutMainHeader(head, media.data());
    media.insert(media.end(), abOpt, abOpt + dwOptLen);
    media.push_back(0xFF);
    media.push_back(0xFF);
    std::vector<BYTE> index;
    for (size_t i = 0; i < frames.size(); ++i) {
        const BuiltFrame& fr = frames[i];
        QDX_PACKET_INFO info;
        info.dwFlags = QDX_PKT_FLAGS_VIDEO | (fr.bSubChannel != 0 ? QDX_PKT_OPT5 : 0);
        info.dwFrameNo = static_cast<DWORD>(i + 1);
        info.dwPayloadLen = fr.dwPayloadLen;
        info.wWidth = 64;
        info.wHeight = 48;
        info.dwTimeStamp = 1000 + 40 * static_cast<DWORD>(i);
        info.bPktOpt5 = fr.bSubChannel;
        info.bStreamType = fr.bCodec;
        info.wMagic = QDX_PACKET_MAGIC;
        // The header length depends on the flags, so they must be final before this line; a frame
        // with a sub-channel sets one flag more.
        info.wHeaderLen = static_cast<WORD>(PacketHeaderLength(info.dwFlags));
        BYTE abHeader[128];
        DWORD dwHeaderLen = BuildStreamPacketHeader(&info, abHeader, sizeof abHeader);
        // Taken before the packet is appended, so the offset points at its header and not at its
        // payload.
        out.offsets.push_back(static_cast<DWORD>(media.size()));
        media.insert(media.end(), abHeader, abHeader + dwHeaderLen);
        std::vector<BYTE> payload(fr.dwPayloadLen);
        // Each frame starts seven higher and the value wraps at 256: frame 1 runs 7, 8, 9 and
        // frame 5 has 35 + 10 = 45 at byte 10. A payload taken from the wrong frame or shifted by
        // a byte therefore does not match.
        for (DWORD b = 0; b < fr.dwPayloadLen; ++b) payload[b] = static_cast<BYTE>((i + 1) * 7 + b);
        // Payloads shorter than four bytes have no room for the number and keep the bare pattern.
        if (fr.dwPayloadLen >= 4) std::memcpy(payload.data(), &info.dwFrameNo, 4);
        media.insert(media.end(), payload.begin(), payload.end());
        // The move empties the local vector, so it has to follow the copy into the media bytes.
        out.payloads.push_back(std::move(payload));
        QDX_INDEX_RECORD rec{};
        rec.dwFrameNo = info.dwFrameNo;
        rec.dwOffset = out.offsets.back();
        rec.dwKind = QDX_KIND_UNKNOWN;
        rec.bSubChannel = fr.bSubChannel;
        BYTE abRec[QDX_INDEX_RECORD_SIZE];
        PutIndexRecord(rec, abRec);
        index.insert(index.end(), abRec, abRec + sizeof abRec);
    }
    PutBytes(out.strMedia, media);
    PutBytes(out.strIndex, index);
    return out;
}

// Rewrites the packet header of frame n (1-based) with another payload length.
inline void SetPayloadLen(const BuiltFile& file, DWORD n, DWORD dwLen) {
    std::vector<BYTE> media = GetBytes(file.strMedia);
    QDX_PACKET_INFO info;
    DWORD dwHeaderLen = 0;
    DWORD at = file.offsets[n - 1];
    // Parsing first keeps the other header fields and gives the header's present length. With the
    // flags unchanged the rebuilt header fits the same place.
    ParseStreamPacketHeader(media.data() + at, static_cast<DWORD>(media.size() - at), &info, &dwHeaderLen);
    info.dwPayloadLen = dwLen;
    // Only the header changes. Payload and later packets stay where they are, so a larger length
    // makes this packet claim bytes that belong to its followers or lie beyond the file.
    BuildStreamPacketHeader(&info, media.data() + at, dwHeaderLen + 2);
    PutBytes(file.strMedia, media);
}

// Points index record n at another offset.
inline void SetIndexOffset(const BuiltFile& file, DWORD n, DWORD dwOffset) {
    std::vector<BYTE> index = GetBytes(file.strIndex);
    QDX_INDEX_RECORD rec;
    // The record is read before it is changed so that its frame number, kind and sub-channel
    // survive; only the offset is replaced.
    GetIndexRecord(index.data() + (n - 1) * QDX_INDEX_RECORD_SIZE, &rec);
    rec.dwOffset = dwOffset;
    PutIndexRecord(rec, index.data() + (n - 1) * QDX_INDEX_RECORD_SIZE);
    PutBytes(file.strIndex, index);
}

}  // namespace playback_test
