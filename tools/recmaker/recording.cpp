/*
 * Builds a recording by playing the part of a device: it takes coded pictures and sound from their
 * sources, merges them by time, fills one channel record for each frame and hands that to the
 * record writer. MakeRecording creates a Recorder, and its Run checks the options, opens the
 * sources, creates the files and then loops until both streams end. The channel record m_pRec is
 * the shared state: Run sets its fields, and Frame turns them into the writer's form just before a
 * write. Media and index files can be replaced along the way at a key frame, while the group file
 * stays open to the end.
 */
#include "tools/recmaker/recording.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "device/media_data_holder.h"
#include "device/product_family.h"
#include "device/record_frame_fill.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "record/file_names.h"
#include "record/record_writer.h"
#include "support/time_convert.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
// A null handle means "not open". Close resets both, so it can be called again, as happens when
// the destructor runs after a failed Switch.
struct FileSet {
    HANDLE hMedia = nullptr;
    HANDLE hIndex = nullptr;
    void Close() {
        if (hMedia) CloseHandle(hMedia);
        if (hIndex) CloseHandle(hIndex);
        hMedia = hIndex = nullptr;
    }
};

HANDLE CreateForWriting(const std::string& strPath) {
    HANDLE h = CreateFileA(strPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Turns the failure value into null, so that the rest of the code needs just one test for "no
    // file".
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The text must match to its last character, which the count from %n proves. The date is read as
// UTC and ToSystemTime converts back as UTC, so the time zone of the machine does not shift it.
bool ParseStart(const std::string& s, time_t* pt) {
    struct tm tmStart = {};
    int n = 0;
    if (sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tmStart.tm_year, &tmStart.tm_mon, &tmStart.tm_mday,
               &tmStart.tm_hour, &tmStart.tm_min, &tmStart.tm_sec, &n) != 6 ||
        n != static_cast<int>(s.size()))
        return false;
    if (tmStart.tm_year < 1970 || tmStart.tm_year > 2035 || tmStart.tm_mon < 1 || tmStart.tm_mon > 12 ||
        tmStart.tm_mday < 1 || tmStart.tm_mday > 31 || tmStart.tm_hour > 23 || tmStart.tm_min > 59 ||
        tmStart.tm_sec > 59)
        return false;
    // struct tm counts years from 1900 and months from 0, so the range checks come before this
    // conversion.
    tmStart.tm_year -= 1900;
    tmStart.tm_mon -= 1;
    *pt = timegm(&tmStart);
    return *pt != static_cast<time_t>(-1);
}

// The 32-byte head a DeviceFamily-1 device puts in front of every picture it records: its
// stream packet start, the 90 kHz time in PES form, the packet length (head included) and the
// device date-time. Byte 20 is left 0: 'S' there would announce the 104-byte head.
void MakeDevicePictureHead(bool bJpeg, uint32_t dwStampMs, const SYSTEMTIME* pTime, uint32_t dwPacketLen,
                           uint8_t abHead[kDevicePictureHeadLen]) {
    memset(abHead, 0, kDevicePictureHeadLen);
    abHead[2] = 0x01;
    abHead[3] = bJpeg ? 0xD0 : 0xE0;
    // The field counts the bytes behind itself, hence the 6 less. It has 16 bits; a longer picture
    // leaves it 0 and is described by the 22-bit lengths further on.
    if (dwPacketLen - 6 <= 0xFFFF) {
        abHead[4] = static_cast<uint8_t>((dwPacketLen - 6) >> 8);
        abHead[5] = static_cast<uint8_t>(dwPacketLen - 6);
    }
    abHead[6] = 0x80;
    abHead[7] = 0x80;  // a presentation time follows
    // The low bytes from here to 13 follow the PES layout, in which byte 8 gives the number of
    // head bytes after it.
    abHead[8] = kDevicePictureHeadLen - 9;
    // Widened to 64 bits before the multiplication, as 32 bits would overflow after about 13
    // hours. The 33-bit time is spread over five bytes with marker bits between the parts: a stamp
    // of 1,000 ms is 90,000 ticks and gives 21 00 05 BF 21.
    const uint64_t t = static_cast<uint64_t>(dwStampMs) * 90;
    abHead[9] = static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E));
    abHead[10] = static_cast<uint8_t>(t >> 22);
    abHead[11] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    abHead[12] = static_cast<uint8_t>(t >> 7);
    abHead[13] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
    // 22-bit lengths with marker bits, once at 21 and once at 24.
    for (int at : {21, 24}) {
        // The length is cut into 7, 4, 3 and 8 bits, with 0x80 and 0x08 as markers: 5,000 bytes
        // (0x1388) become 80 2B 88.
        abHead[at] = static_cast<uint8_t>(0x80 | ((dwPacketLen >> 15) & 0x7F));
        abHead[at + 1] = static_cast<uint8_t>((((dwPacketLen >> 11) & 0x0F) << 4) | 0x08 | ((dwPacketLen >> 8) & 0x07));
        abHead[at + 2] = static_cast<uint8_t>(dwPacketLen);
    }
    // Without a device time the date bytes stay zero from the memset.
    if (pTime != nullptr && pTime->wYear >= 2000 && pTime->wYear < 2000 + 256) {
        const uint32_t dwYear = pTime->wYear - 2000u;
        // From the top: 6 bits of year since 2000, 4 of month, 5 of day, 5 of hour, 6 of minute, 6
        // of second. 2024-03-05 06:07:08 packs to 0x60CA61C8, stored high byte first below.
        const uint32_t v = ((dwYear & 0x3F) << 26) | ((pTime->wMonth & 0x0Fu) << 22) | ((pTime->wDay & 0x1Fu) << 17) |
                           ((pTime->wHour & 0x1Fu) << 12) | ((pTime->wMinute & 0x3Fu) << 6) | (pTime->wSecond & 0x3Fu);
        abHead[27] = static_cast<uint8_t>(((dwYear >> 7) & 1) << 4);
        abHead[28] = static_cast<uint8_t>(v >> 24);
        abHead[29] = static_cast<uint8_t>(v >> 16);
        abHead[30] = static_cast<uint8_t>(v >> 8);
        abHead[31] = static_cast<uint8_t>(v);
    }
}

SYSTEMTIME ToSystemTime(time_t t) {
    struct tm tmv = {};
    gmtime_r(&t, &tmv);
    SYSTEMTIME st = SystemTimeFromTm(tmv);
    st.wDayOfWeek = 0;  // as the readers hand it over
    return st;
}

// Runs one recording. The options and the result are held by reference, so both must outlive it.
// The destructor closes whatever is still open, which lets Run return from any step without
// cleaning up.
class Recorder {
public:
    Recorder(const RecordingOptions& opt, RecordingResult* pResult) : m_opt(opt), m_res(*pResult) {}
    ~Recorder() {
        m_set.Close();
        if (m_hGroup) CloseHandle(m_hGroup);
    }
    int Run();

private:
    // Returns false so that the bool helpers can return it directly. Run returns int, where false
    // would read as success, so there the call is followed by a comma and the real code.
    bool Fail(const std::string& s) {
        m_res.strError = s;
        return false;
    }
    bool OpenSet(unsigned nSegment);
    bool Switch();
    bool Write(bool bVideo, const std::vector<uint8_t>& bytes, uint8_t bCodecByte, uint32_t dwHeadLen = 0);
    void SetFrameTime(uint32_t dwStamp);
    // The writer's frame record of the channel record as it stands, as a reader slot fills it.
    const QDX_RECORD_FRAME* Frame() {
        // Refilled on each call into the one member, so the pointer returned is good until the
        // next call.
        FillRecordFrame(m_pRec, &m_frame);
        return &m_frame;
    }

    const RecordingOptions& m_opt;
    RecordingResult& m_res;
    // Owns the channel record and the frame buffers; m_pRec points into it.
    MediaDataHolder m_holder;
    MediaDataRec* m_pRec = nullptr;
    QDX_RECORD_FRAME m_frame{};
    char m_szBase[MAX_PATH] = {};
    FileSet m_set;
    HANDLE m_hGroup = nullptr;
    unsigned m_nSegment = 0;
    std::string m_strMediaName;
    time_t m_tStart = 0;
    bool m_bDeviceTime = false;
};

// File 0 takes the path as the user gave it, later ones get a name built from m_szBase, which Run
// must have set. The names enter the result lists after both files exist. If just one could be
// created, it stays in m_set and is closed from there.
bool Recorder::OpenSet(unsigned n) {
    char szMedia[MAX_PATH], szIndex[MAX_PATH];
    if (n == 0) {
        if (m_opt.strOut.size() >= MAX_PATH) return Fail("the output path is too long");
        snprintf(szMedia, sizeof(szMedia), "%s", m_opt.strOut.c_str());
    } else if (!MakeSegmentMediaName(m_szBase, n, szMedia, sizeof(szMedia))) {
        return Fail("the name of media file " + std::to_string(n) + " is too long");
    }
    if (!MakeSegmentIndexName(m_szBase, n, szIndex, sizeof(szIndex))) return Fail("the index file name is too long");
    m_set.hMedia = CreateForWriting(szMedia);
    m_set.hIndex = CreateForWriting(szIndex);
    if (!m_set.hMedia || !m_set.hIndex) return Fail(std::string("cannot create ") + (m_set.hMedia ? szIndex : szMedia));
    m_strMediaName = szMedia;
    m_res.mediaFiles.push_back(szMedia);
    m_res.indexFiles.push_back(szIndex);
    return true;
}

// As the download thread does: finish the file without the group, create the next set, move on.
bool Recorder::Switch() {
    // The null group handle leaves the group unfinished, since more files follow. This must come
    // before OpenSet, which replaces m_set and the media name used in the message.
    if (!EndRecord(m_set.hMedia, nullptr, Frame())) return Fail("cannot finish " + m_strMediaName);
    m_set.Close();
    if (!OpenSet(++m_nSegment)) return false;
    // Called once the new files exist, so a failed creation leaves the record state as it was.
    NextRecordFile(m_hGroup, &m_pRec->stRecordState);
    return true;
}

void Recorder::SetFrameTime(uint32_t dwStamp) {
    if (!m_bDeviceTime) return;
    m_pRec->bDateTimeValid = 1;
    // Stamps start at 1,000, so 3,500 ms means two whole seconds after the start. Callers pass the
    // time of capture, which is at least 1,000; a sound stamp moved by a negative offset could
    // make the unsigned subtraction wrap.
    m_pRec->stFrameTime = ToSystemTime(m_tStart + static_cast<time_t>((dwStamp - 1000) / 1000));
}

// What reaches the file comes from m_pRec, so the caller must have filled the record first. The
// bytes argument serves just the list of kept payloads; there it excludes the device head, whose
// length is noted beside it.
bool Recorder::Write(bool bVideo, const std::vector<uint8_t>& bytes, uint8_t bCodecByte, uint32_t dwHeadLen) {
    if (!Record(m_strMediaName.c_str(), m_set.hMedia, m_set.hIndex, m_hGroup, Frame()))
        return Fail("cannot write to " + m_strMediaName);
    m_res.dwFrames += 1;
    if (bVideo) {
        m_res.dwVideoFrames += 1;
        if (m_pRec->bFrameType == 1 || m_pRec->bFrameType == 3) m_res.dwKeyFrames += 1;
    } else {
        m_res.dwAudioFrames += 1;
    }
    if (m_opt.bKeepPayloads)
        m_res.frames.push_back({bVideo, bCodecByte,
                                bVideo ? m_pRec->dwImageCurrTimeStamp : m_pRec->dwAudioCurrTimeStamp, bytes,
                                dwHeadLen});
    return true;
}

// Returns 0 for success, 2 when the request itself is wrong and 3 when the work failed, with the
// reason in the result.
int Recorder::Run() {
    if (!GetRecordBaseName(m_opt.strOut.c_str(), m_szBase, sizeof(m_szBase)))
        return Fail("the output file name needs an extension, as in cam.qdx"), 2;
    // Stamps begin at 1,000 ms; the offset must leave the first sound stamp above 0.
    if (m_opt.nAudioOffsetMs <= -1000 || m_opt.nAudioOffsetMs > 3600000)
        return Fail("--audio-offset wants -999 to 3600000 ms"), 2;
    if (!m_opt.strStart.empty()) {
        if (!ParseStart(m_opt.strStart, &m_tStart)) return Fail("--start wants \"YYYY-MM-DD HH:MM:SS\""), 2;
        m_bDeviceTime = true;
    }
    std::string strError;
    std::unique_ptr<VideoSource> pVideo;
    if (m_opt.eVideo != VideoKind::kNone) {
        if (!m_opt.strFromEs.empty())
            pVideo = MakeEsVideo(m_opt.eVideo, m_opt.strFromEs, m_opt.nWidth, m_opt.nHeight, &strError);
        else if (!m_opt.strFromJpegDir.empty())
            pVideo = MakeJpegDirVideo(m_opt.strFromJpegDir, &strError);
        else
            pVideo = MakeSyntheticVideo(m_opt.eVideo, m_opt.nWidth, m_opt.nHeight, m_opt.dFps, m_opt.nGop,
                                        m_opt.nFrames, &strError);
        if (!pVideo) return Fail(strError), 3;
    }
    std::unique_ptr<AudioSource> pAudio;
    if (m_opt.eAudio != AudioKind::kNone) {
        pAudio = MakeToneAudio(m_opt.eAudio, &strError);
        if (!pAudio) return Fail(strError), 3;
    }

    if (!m_holder.Alloc() || !m_holder.AllocVideoDataRec() || !m_holder.AllocAudioDataRec())
        return Fail("out of memory"), 3;
    m_pRec = m_holder.m_pMediaDataRec.get();
    MediaDataRec& r = *m_pRec;
    r.wProductCode = static_cast<WORD>(m_opt.nProductCode);
    strcpy(r.szHost, "192.168.0.100");
    strcpy(r.szUserName, "admin");
    if (!m_opt.strTitle.empty())
        snprintf(r.szChannelTitle, sizeof(r.szChannelTitle), "CH%d.Title=%s\n", m_opt.nChannel, m_opt.strTitle.c_str());
    // 0 is pictures alone, 1 pictures with sound, 2 sound alone.
    r.bStreamMode = pVideo ? (pAudio ? 1 : 0) : 2;
    r.bStreamFormat = m_opt.eVideo == VideoKind::kMpeg4 ? 0 : m_opt.eVideo == VideoKind::kH264 ? 2 : 1;
    // Indexed by the numeric value of AudioKind, so the order here must follow the enum: kMulaw is
    // 1 and yields 6.
    static const uint8_t kAudioCodec[] = {3, 6, 7, 9, 0};
    r.bAudioCodec = kAudioCodec[static_cast<int>(m_opt.eAudio)];
    r.pImageFrame = m_holder.m_pVideoDataRec->baFrameBuffer;
    r.pAudioFrame = m_holder.m_pAudioDataRec->baFrameBuffer;
    const uint8_t bVideoCodec = m_opt.eVideo == VideoKind::kJpeg           ? 2
                                : m_opt.eVideo == VideoKind::kH264         ? 8
                                : ProductCodeToFamily(r.wProductCode) == 1 ? 4
                                                                           : 1;
    // Files of DeviceFamily-1 products hold every picture behind the device's own head (H.264
    // comes from other devices and carries none).
    const uint32_t dwHeadLen = ProductCodeToFamily(r.wProductCode) == 1 && bVideoCodec != 8 ? kDevicePictureHeadLen : 0;

    // The sources are already open at this point and the names are checked before use, so an
    // unreadable input stops the run before a file is created or emptied.
    char szGroup[MAX_PATH];
    if (!MakeGroupFileName(m_opt.strOut.c_str(), szGroup, sizeof(szGroup)))
        return Fail("the group file name is too long"), 2;
    if (!OpenSet(0)) return 3;
    m_hGroup = CreateForWriting(szGroup);
    if (!m_hGroup) return Fail(std::string("cannot create ") + szGroup), 3;
    m_res.strGroupFile = szGroup;

    // 40 ms at 25 frames a second. The rate must not be 0; the command line admits 1 to 60.
    const double dFrameMs = 1000.0 / m_opt.dFps;
    int64_t nAudioSamples = 0;
    int nVideo = 0;
    uint32_t dwLastVideo = 0, dwFirstVideo = 0, dwLastAudioEnd = 1000;
    CodedFrame frame;
    bool bVideoDone = !pVideo;
    std::vector<uint8_t> audioBytes;
    for (;;) {
        // Frames go out in stamp order; the tone lasts as long as the pictures.
        const double dVideoMs = bVideoDone ? 1e300 : nVideo * dFrameMs;
        // At 8,000 Hz there are 8 samples a millisecond. Counting samples and not adding rounded
        // times keeps the sound from drifting.
        const double dAudioMs = nAudioSamples / 8.0;
        // The huge value stands for "no limit yet" while pictures still come. Afterwards the limit
        // is the end of the last picture: ten pictures at 25 frames a second end at 400 ms, so the
        // last 40 ms sound frame begins at 360.
        const double dAudioEndMs = !pVideo      ? m_opt.nFrames * dFrameMs
                                   : bVideoDone ? (dwLastVideo - 1000) + dFrameMs
                                                : 1e300;
        // At equal times the picture wins. The first picture therefore precedes the first sound
        // and can switch recording on for it.
        const bool bAudio = pAudio && dAudioMs < dAudioEndMs && dAudioMs < dVideoMs;
        if (!bAudio && bVideoDone) break;
        if (bAudio) {
            if (!pAudio->Next(&audioBytes)) return Fail("the audio encoder failed"), 3;
            if (audioBytes.size() >= QDX_AUDIO_FRAME_BUFFER) return Fail("an audio frame is too large"), 3;
            r.bFrameStream = 0;
            memcpy(r.pAudioFrame, audioBytes.data(), audioBytes.size());
            r.dwAudioStrmLen = static_cast<DWORD>(audioBytes.size());
            r.dwAudioPrevTimeStamp = r.dwAudioCurrTimeStamp;
            // The frames keep the order they were captured in; only their stamps move, as a
            // device whose sound clock is off from its picture clock stamps them.
            const uint32_t dwCaptured = 1000 + static_cast<uint32_t>(dAudioMs + 0.5);
            // Added in signed arithmetic because the offset may be negative; the lowest, -999,
            // moves the first stamp from 1,000 to 1.
            r.dwAudioCurrTimeStamp = static_cast<uint32_t>(static_cast<int64_t>(dwCaptured) + m_opt.nAudioOffsetMs);
            r.dwAudioTimeStampItva = r.dwAudioCurrTimeStamp - r.dwAudioPrevTimeStamp;
            // Advanced after the stamp is taken, so dAudioMs is the start of a frame and
            // dwLastAudioEnd its end.
            nAudioSamples += pAudio->SamplesPerFrame();
            dwLastAudioEnd = 1000 + static_cast<uint32_t>(nAudioSamples / 8.0 + 0.5);
            SetFrameTime(dwCaptured);
            if (!pVideo) {
                // Audio only: any frame may begin a media file.
                const bool bFull =
                    r.stRecordState.dwFileBytes >= 0x1F400000 ||
                    (m_opt.nSplitFrames > 0 && r.stRecordState.dwFileFrames >= static_cast<DWORD>(m_opt.nSplitFrames));
                if (r.stRecordState.dwFileFrames > 0 && bFull && !Switch()) return 3;
                r.stRecordState.bRecording = 1;
            }
            // With pictures present, recording is off until the first key frame, and sound encoded
            // before that is dropped although its time still counts.
            if (r.stRecordState.bRecording && !Write(false, audioBytes, r.bAudioCodec)) return 3;
            continue;
        }
        const uint32_t dwVideoStamp = 1000 + static_cast<uint32_t>(dVideoMs + 0.5);
        int n = pVideo->Next(&frame);
        if (n < 0) return Fail(pVideo->Error()), 3;
        if (n == 0) {
            // The loop goes round once more with the new sound limit, so the tone can run to the
            // end of the last picture.
            bVideoDone = true;
            if (nVideo == 0) return Fail("the video input holds no frame"), 3;
            continue;
        }
        // The device head shares the buffer with the picture and must be counted before the copy.
        if (frame.bytes.size() + dwHeadLen >= QDX_VIDEO_FRAME_BUFFER)
            return Fail("video frame " + std::to_string(nVideo + 1) + " is larger than a device frame (" +
                        std::to_string(frame.bytes.size()) + " bytes)"),
                   3;
        r.bFrameStream = 1;
        // Leaves room for the head, which is written further down once the length and the time are
        // known.
        memcpy(r.pImageFrame + dwHeadLen, frame.bytes.data(), frame.bytes.size());
        r.dwImageStrmLen = static_cast<DWORD>(dwHeadLen + frame.bytes.size());
        r.wFrameWidth = static_cast<WORD>(frame.nWidth);
        r.wFrameHeight = static_cast<WORD>(frame.nHeight);
        r.bFrameType = frame.bFrameType;
        r.dwImagePrevTimeStamp = r.dwImageCurrTimeStamp;
        r.dwImageCurrTimeStamp = dwVideoStamp;
        // The first picture has no predecessor, so its interval is 0 and not the whole stamp.
        r.dwImageTimeStampItva = nVideo ? dwVideoStamp - r.dwImagePrevTimeStamp : 0;
        if (nVideo == 0) dwFirstVideo = dwVideoStamp;
        dwLastVideo = dwVideoStamp;
        ++nVideo;
        // Must run before the head is made, as the head copies stFrameTime.
        SetFrameTime(dwVideoStamp);
        if (dwHeadLen)
            MakeDevicePictureHead(m_opt.eVideo == VideoKind::kJpeg, dwVideoStamp,
                                  m_bDeviceTime ? &r.stFrameTime : nullptr, r.dwImageStrmLen, r.pImageFrame);
        // The reader allows recording at a key frame (every JPEG picture is one). New media
        // files begin only there, so each starts with a key frame and no frame is dropped.
        const bool bKey = m_opt.eVideo == VideoKind::kJpeg || frame.bFrameType == 1 || frame.bFrameType == 3;
        if (bKey) {
            const bool bFull =
                r.stRecordState.dwFileBytes >= 0x1F400000 ||
                (m_opt.nSplitFrames > 0 && r.stRecordState.dwFileFrames >= static_cast<DWORD>(m_opt.nSplitFrames));
            // The switch comes before the write, so the key frame opens the new file. With a split
            // at 100, a key frame every 30 pictures and no sound, the change falls at picture 121,
            // the first key frame that finds 100 or more in the file. An empty file is not
            // switched away from.
            if (r.stRecordState.dwFileFrames > 0 && bFull && !Switch()) return 3;
            r.stRecordState.bRecording = 1;
        }
        if (r.stRecordState.bRecording && !Write(true, frame.bytes, bVideoCodec, dwHeadLen)) return 3;
    }
    r.dwTimeStampWrap = 0;  // the stamps never wrapped
    // Passing the group handle here, unlike in Switch, finishes the group along with the last
    // media file.
    if (!EndRecord(m_set.hMedia, m_hGroup, Frame())) return Fail("cannot finish " + m_strMediaName), 3;
    // The last picture lasts one frame time too: stamps 1,000 to 1,360 at 25 frames a second give
    // 360 + 40 = 400 ms.
    m_res.dwDurationMs =
        pVideo ? static_cast<uint32_t>(dwLastVideo - dwFirstVideo + dFrameMs + 0.5) : dwLastAudioEnd - 1000;
    return 0;
}
}  // namespace

int MakeRecording(const RecordingOptions& opt, RecordingResult* pResult) {
    // The level applies to the whole process, not just to this recording.
    av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not ours to print
    Recorder rec(opt, pResult);
    return rec.Run();
}
