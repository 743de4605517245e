/*
 * Turns a recorded-file set into the list of frames the simulator streams, and checks that a
 * device kind can carry them. LoadDeviceRecording walks the media files; for each packet
 * ReadMediaFile adds a frame, its bytes already in device form, and a date at the same index of a
 * second list. Once all files are read, one reference frame fixes the clock, and every frame gets
 * its number and device time from it. CheckCarriable relies on those values and so runs after
 * loading. The time helpers treat wall-clock fields as UTC, which keeps the machine's time zone
 * out of the results.
 */
#include "tools/qdxdevsim/recording_frames.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "record/file_family.h"
#include "record/file_names.h"
#include "record/header_reading.h"
#include "record/record_file_ops.h"
#include "tools/qdxdevsim/device_kinds.h"

namespace qdxdevsim {

namespace {
constexpr int64_t kDefaultClockStartMs = 1241504825000;  // 2009-05-05 06:27:05
constexpr size_t kVideoFrameArea = 143360;               // the readers' picture area
constexpr size_t kAudioFrameArea = 8196;                 // the readers' sound area

// FrameFromPacket rewrites 1 and 4 as MPEG-4 and 8 as H.264; 2 gets neither rewrite.
bool IsVideoCodec(uint8_t b) {
    return b == 1 || b == 2 || b == 4 || b == 8;
}
bool IsAudioCodec(uint8_t b) {
    return b == 3 || b == 6 || b == 7 || b == 9;
}

struct FileCloser {
    void operator()(void* h) const { RecordFileOps().pfnClose(h); }
};
using FileHandle = std::unique_ptr<void, FileCloser>;

// Offsets of the 00 00 01 start codes of a frame (of the 00, the first byte).
std::vector<size_t> StartCodes(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    // In 00 00 00 01 the code is found at offset 1, so the extra zero stays in front of it. After
    // a hit the index moves past all three bytes.
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            at.push_back(i);
            i += 2;
        }
    }
    return at;
}

// Pictures a family-5 recorder stored lie behind its own program-stream head.
std::vector<uint8_t> WithoutRecorderHead(const std::vector<uint8_t>& b) {
    // The minimum of 32 bytes also makes sure that b[20] can be read below. Data that does not
    // begin with such a head is returned unchanged.
    if (b.size() < 32 || b[0] != 0 || b[1] != 0 || b[2] != 1 || ((b[3] >> 4) != 0xE && (b[3] >> 4) != 0xD)) return b;
    const size_t nHead = (b[20] & 0x7F) == 0x53 ? 104 : 32;
    // A payload of 60 bytes that claims a 104-byte head is left whole.
    if (nHead > b.size()) return b;
    return std::vector<uint8_t>(b.begin() + static_cast<long>(nHead), b.end());
}

DeviceFrame FrameFromPacket(const QDX_PACKET_INFO& info, std::vector<uint8_t> payload, int nFamily) {
    DeviceFrame f;
    f.bCodec = info.bStreamType;
    f.bVideo = IsVideoCodec(f.bCodec);
    f.dwStamp = info.dwTimeStamp;
    f.wWidth = info.wWidth;
    f.wHeight = info.wHeight;
    f.bFrameOption = info.bFrameOption;
    // The head has to go before the MPEG-4 rewrite: it begins with a start code of its own, and
    // Mpeg4DeviceForm looks for the sequence headers at offset 0.
    if (f.bVideo && f.bCodec != 8 && nFamily == QDX_FILE_FAMILY_5) payload = WithoutRecorderHead(payload);
    if (f.bCodec == 1 || f.bCodec == 4)
        f.bytes = Mpeg4DeviceForm(payload);
    else if (f.bCodec == 8)
        f.bytes = H264DeviceForm(payload);
    else
        f.bytes = std::move(payload);
    return f;
}

bool HasDate(const SYSTEMTIME& st) {
    return st.wYear != 0;
}

// Reads the frames of one media file; false when its head cannot be read.
bool ReadMediaFile(const std::string& strPath, std::vector<DeviceFrame>* pFrames, std::vector<int64_t>* pDates,
                   std::string* pstrError) {
    FileHandle h(RecordFileOps().pfnOpenExisting(strPath.c_str(), false));
    if (!h) {
        *pstrError = "cannot open " + strPath;
        return false;
    }
    QDX_MAIN_HEADER head = {};
    QDX_MAIN_OPTIONS options;
    if (LoadMainHeader(h.get(), &head, &options) != 1) {
        *pstrError = strPath + " has no readable media file head";
        return false;
    }
    const int nFamily = FileFamilyForPlayback(head.szModel);
    for (;;) {
        QDX_PACKET_INFO info;
        DWORD dwHeaderLen = 0;
        // The end of the file, or a damaged stretch: the frames read so far are the recording.
        const int nHeader = LoadStreamPacketHeader(h.get(), &info, &dwHeaderLen);
        // A result of 0 warns, and anything but 1 ends the loop, yet the file still counts as
        // read. pFrames is shared by the whole set, so the number printed counts frames from the
        // first file on.
        if (nHeader == 0)
            fprintf(stderr,
                    "qdxdevsim: warning: %s holds a damaged packet header behind frame %zu; the frames before it are "
                    "served\n",
                    strPath.c_str(), pFrames->size());
        if (nHeader != 1) break;
        std::vector<uint8_t> payload(info.dwPayloadLen);
        DWORD dwGot = 0;
        if (info.dwPayloadLen > 0 && (!RecordFileOps().pfnRead(h.get(), payload.data(), info.dwPayloadLen, &dwGot) ||
                                      dwGot != info.dwPayloadLen))
            break;
        // Tested after the payload was read, because that read is what moves the file on to the
        // next packet header.
        if (info.wMagic == QDX_FILLER_MAGIC) continue;
        if (!IsVideoCodec(info.bStreamType) && !IsAudioCodec(info.bStreamType)) continue;
        // Each frame gets exactly one date entry, -1 when it has none; LoadDeviceRecording looks
        // dates up by frame index.
        pDates->push_back(HasDate(info.stDateTime)
                              ? JoinDeviceTime(info.stDateTime.wYear, info.stDateTime.wMonth, info.stDateTime.wDay,
                                               info.stDateTime.wHour, info.stDateTime.wMinute, info.stDateTime.wSecond)
                              : -1);
        pFrames->push_back(FrameFromPacket(info, std::move(payload), nFamily));
    }
    return true;
}

bool FileExists(const std::string& strPath) {
    FileHandle h(RecordFileOps().pfnOpenExisting(strPath.c_str(), false));
    return h != nullptr;
}
}  // namespace

std::vector<uint8_t> Mpeg4DeviceForm(const std::vector<uint8_t>& b) {
    const std::vector<size_t> at = StartCodes(b);
    size_t nBegin = 0;
    // A key frame from an FFmpeg encoder leads with the sequence (B0) and visual object (B5)
    // headers; a device's key frame begins at its video object.
    if (!at.empty() && at[0] == 0 && (b[3] == 0xB0 || b[3] == 0xB5)) {
        // The first code from 00 to 1F, a video object, becomes the new beginning. If there is
        // none, nBegin stays 0 and the front is kept.
        for (size_t a : at) {
            if (b[a + 3] <= 0x1F) {
                nBegin = a;
                break;
            }
        }
    }
    std::vector<uint8_t> out;
    out.reserve(b.size());
    size_t nCopied = nBegin;
    // Cuts out each user data unit, from its B2 code to the next start code or the end. nCopied
    // marks where the kept bytes resume: in 100 bytes with B2 at 40 and the next code at 60, bytes
    // 0 to 39 are copied here and 60 to 99 after the loop.
    for (size_t k = 0; k < at.size(); ++k) {
        if (at[k] < nBegin || b[at[k] + 3] != 0xB2) continue;
        const size_t nEnd = k + 1 < at.size() ? at[k + 1] : b.size();
        out.insert(out.end(), b.begin() + static_cast<long>(nCopied), b.begin() + static_cast<long>(at[k]));
        nCopied = nEnd;
    }
    out.insert(out.end(), b.begin() + static_cast<long>(nCopied), b.end());
    return out;
}

std::vector<uint8_t> H264DeviceForm(const std::vector<uint8_t>& b) {
    const std::vector<size_t> at = StartCodes(b);
    if (at.empty()) return b;
    std::vector<uint8_t> out;
    out.reserve(b.size() + 8);
    // Whatever stands before the first start code (a zero byte of a 4-byte code) is dropped.
    bool bSliceSeen = false;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t nNal = at[k] + 3;
        size_t nEnd = k + 1 < at.size() ? at[k + 1] : b.size();
        // A 4-byte code's first zero is counted in the unit before it; left there, it would turn
        // the 3-byte code written next into a 4-byte one.
        if (k + 1 < at.size() && nEnd > nNal && b[nEnd - 1] == 0) --nEnd;  // the next code's zero byte
        if (nNal >= b.size()) break;
        const uint8_t bType = b[nNal] & 0x1F;
        // Up to the first slice every unit keeps a 4-byte start code, so the readers' frame-type
        // scan finds the slice; later units get 3-byte ones, so no reader takes them for the
        // start of the next packet.
        if (!bSliceSeen) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), b.begin() + static_cast<long>(nNal), b.begin() + static_cast<long>(nEnd));
        // Types 1 and 5 are slices. The flag is set after the unit is written, so the first slice
        // itself still has the 4-byte code.
        if (bType == 1 || bType == 5) bSliceSeen = true;
    }
    return out;
}

bool LoadDeviceRecording(const std::string& strPath, const std::string& strClockStart, DeviceRecording* pRec,
                         std::string* pstrError) {
    char szBase[MAX_PATH];
    if (!GetRecordBaseName(strPath.c_str(), szBase, sizeof(szBase))) {
        *pstrError = "the recording's file name needs an extension, as in cam.qdx";
        return false;
    }
    std::vector<int64_t> dates;
    // Number 0 is the path as given, later ones come from the base name. The first missing file
    // ends the set, so with segments 1, 2 and 4 the last is not read. A file that exists but has
    // no readable head fails the whole load.
    for (unsigned n = 0;; ++n) {
        char szMedia[MAX_PATH];
        std::string strMedia = strPath;
        if (n > 0) {
            if (!MakeSegmentMediaName(szBase, n, szMedia, sizeof(szMedia))) break;
            strMedia = szMedia;
            if (!FileExists(strMedia)) break;
        }
        if (!ReadMediaFile(strMedia, &pRec->frames, &dates, pstrError)) return false;
        pRec->mediaFiles.push_back(strMedia);
        if (n >= 100000) break;  // bounded, whatever the folder holds
    }
    if (pRec->frames.empty()) {
        *pstrError = "the recording holds no frame";
        return false;
    }
    // The clock hangs on the first video frame, or on frame 0 if there is only sound.
    size_t nRef = 0;
    for (size_t i = 0; i < pRec->frames.size(); ++i) {
        if (pRec->frames[i].bVideo) {
            nRef = i;
            break;
        }
    }
    int64_t llBase = kDefaultClockStartMs;
    if (!strClockStart.empty()) {
        if (!ParseDeviceTime(strClockStart, &llBase)) {
            *pstrError = "--clock-start wants \"YYYY-MM-DD hh:mm:ss\"";
            return false;
        }
    } else if (dates[nRef] >= 0) {
        llBase = dates[nRef];
        pRec->bRecordedTime = true;
    }
    const uint32_t dwRef = pRec->frames[nRef].dwStamp;
    for (size_t i = 0; i < pRec->frames.size(); ++i) {
        DeviceFrame& f = pRec->frames[i];
        f.dwRecordNo = static_cast<uint32_t>(i + 1);
        // The unsigned difference read as signed survives a wrap of the stamp: from 4294967290 to
        // 10 it is 16 ms. A sound frame stamped 40 ms before the reference gets -40. This holds
        // for distances below 2^31 ms, about 24 days.
        f.llTimeMs = llBase + static_cast<int32_t>(f.dwStamp - dwRef);
        if (f.bVideo && !pRec->bVideoCodec) {
            pRec->bVideoCodec = f.bCodec;
            pRec->wWidth = f.wWidth;
            pRec->wHeight = f.wHeight;
        }
        if (!f.bVideo && !pRec->bAudioCodec) pRec->bAudioCodec = f.bCodec;
    }
    return true;
}

bool CheckCarriable(const DeviceRecording& rec, DeviceKind eKind, const std::string& strName, bool bSendAudio,
                    int nBridHead, std::string* pstrError) {
    const std::string strKind = KindName(eKind);
    auto fail = [&](const std::string& s) {
        *pstrError = "kind " + strKind + " cannot carry this recording: " + s;
        return false;
    };
    if (!rec.bVideoCodec) return fail("it has no video, and a download records nothing before a key frame");
    const bool bBrid = eKind == DeviceKind::kDw1 || eKind == DeviceKind::kHask;
    const uint8_t bAudioWanted = ClientAudioCodec(strName);
    for (const DeviceFrame& f : rec.frames) {
        const std::string strFrame = "frame " + std::to_string(f.dwRecordNo);
        // Sound that will not be sent skips the date check at the end of the loop as well.
        if (!f.bVideo && !bSendAudio) continue;
        if (f.bVideo) {
            const bool bMpeg4 = f.bCodec == 1 || f.bCodec == 4;
            if ((bBrid || eKind == DeviceKind::kFjel) && !bMpeg4)
                return fail(strFrame + " has video codec " + std::to_string(f.bCodec) +
                            "; these devices send MPEG-4 only");
            if (eKind == DeviceKind::kGorm && f.bCodec != 8)
                return fail(strFrame + " has video codec " + std::to_string(f.bCodec) +
                            "; these devices send H.264 only");
            // The readers' picture area holds the packet (head or records included) and the picture.
            const size_t nFront = bBrid                        ? static_cast<size_t>(nBridHead)
                                  : eKind == DeviceKind::kFjel ? 10
                                  : eKind == DeviceKind::kGorm ? 20
                                                               : 0;
            // With 20 bytes in front, a picture of 143340 bytes just fits and 143341 is refused.
            // With nothing in front the first test decides, and 143359 is the largest.
            if (f.bytes.size() >= kVideoFrameArea || f.bytes.size() + nFront > kVideoFrameArea)
                return fail(strFrame + " is " + std::to_string(f.bytes.size()) +
                            " bytes, larger than a device picture");
        } else {
            if (f.bCodec != bAudioWanted)
                return fail(strFrame + " has audio codec " + std::to_string(f.bCodec) +
                            ", but the module takes the sound of \"" + strName + "\" as codec " +
                            std::to_string(bAudioWanted) + " (or use --audio drop)");
            if (bBrid && f.bytes.size() < 32)
                return fail(strFrame + ": a sound frame of these devices holds the 32-byte packet head in its prefix");
            if (f.bytes.size() >= kAudioFrameArea) return fail(strFrame + " is larger than a device sound frame");
        }
        if (bBrid) {
            const TimeFields t = SplitDeviceTime(f.llTimeMs);
            if (t.nYear < 2000 || t.nYear > 2063)
                return fail(strFrame + " lies in " + std::to_string(t.nYear) + "; the packed date holds 2000 to 2063");
        } else if (f.llTimeMs < 1000 || f.llTimeMs / 1000 > 0x7FFFFFFF) {
            // Second 0 is refused too; the upper limit is the largest signed 32-bit number.
            return fail(strFrame + " lies outside the device's seconds since 1970");
        }
    }
    return true;
}

bool ParseDeviceTime(const std::string& s, int64_t* pllMs) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, n = 0;
    char c1 = 0, c2 = 0;
    // %n stores how many characters were read and is not among the 8 conversions counted.
    // Comparing it with the size refuses trailing text, so "2024-01-05 10:20:30" passes with 19
    // and the same text with ".5" added fails. Both date separators must be the same.
    if (sscanf(s.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d%n", &y, &c1, &mo, &c2, &d, &h, &mi, &se, &n) != 8 ||
        n != static_cast<int>(s.size()) || c1 != c2 || (c1 != '-' && c1 != '/'))
        return false;
    if (y < 1970 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    *pllMs = JoinDeviceTime(y, mo, d, h, mi, se);
    return true;
}

int64_t JoinDeviceTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    struct tm t = {};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&t)) * 1000;
}

TimeFields SplitDeviceTime(int64_t llMs) {
    // Rounds down for negative times too, so the milliseconds stay between 0 and 999: -1 gives
    // second -1 and 999 ms.
    const int64_t llSec = llMs >= 0 ? llMs / 1000 : (llMs - 999) / 1000;
    const time_t tSec = static_cast<time_t>(llSec);
    struct tm t = {};
    gmtime_r(&tSec, &t);
    return {t.tm_year + 1900,
            t.tm_mon + 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            t.tm_sec,
            static_cast<int>(llMs - llSec * 1000)};
}

std::string FormatDeviceTime(int64_t llMs) {
    const TimeFields t = SplitDeviceTime(llMs);
    char sz[48];
    snprintf(sz, sizeof(sz), "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute,
             t.nSecond, t.nMillisecond);
    return sz;
}

}  // namespace qdxdevsim
