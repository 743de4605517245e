// The recording reader of local playback: one recorded media file with its index, opened for
// reading, with the 1 MiB read-ahead buffer, the index cache, the file's head and the packet
// of the current frame. It finds the frame to play next, forward or backward at every speed,
// through the index where the file has one, and hands out a view of it; whoever plays the
// frames keeps the play state and passes direction and speed in. It runs on one thread at a
// time (the filter's worker), takes no locks and keeps no pointer to its caller.
//
// Results of the reading operations: 1 success; 0 failure or the end of the data; -2 an
// overlapped read did not complete (try again later: nothing has moved).
#pragma once

#include "record/index_reading.h"
#include "record/record_file_ops.h"
#include "record/record_types.h"

inline constexpr DWORD QDX_READ_AHEAD_SIZE = 1048576;
// A backward refill keeps this much of the file before the wanted offset in memory. The rest of
// the buffer must hold one whole packet of the largest size a packet may carry, with its header
// and end mark, so 64 bytes are given up from the 905,216 (0xDD000) the recorders' own module
// kept: with those a maximal key frame at the wanted offset ran past the buffer.
inline constexpr DWORD QDX_BACKWARD_KEEP = 0xDD000 - 64;
// Steps of fast JPEG play: speed 1, 2, and 3 or 4.
BYTE JpegFastStep(BYTE bPlaySpeed);

// What the player asks of a recording when it opens it: the play range (index numbers from 1;
// 0 for "from the first" and "to the last") and the sub-channel (0: the first the file has),
// the direction it starts in, and whether it plays through the index (otherwise the media file
// is read straight on, which only forward play does). Open writes the range and sub-channel
// it chose back.
struct QDX_PLAY_REQUEST {
    DWORD dwFirstIndex = 0;
    DWORD dwLastIndex = 0;
    BYTE bSubChannel = 0;
    BYTE bPlayDirection = 0;  // 0 forward, 1 backward
    BYTE bUseIndex = 1;
};

// What a read of the next frame found.
enum class RecordingRead {
    kFrame,        // a frame: Packet() and Payload() show it
    kRetry,        // a read did not complete; try again in the next pass
    kEnd,          // no further packet
    kEndAtPacket,  // a packet was found but cannot be played (damaged, or cut short)
};

class CRecordingReader {
public:
    CRecordingReader() = default;
    // Closes the media and index files and frees a reference frame still held.
    ~CRecordingReader();
    CRecordingReader(const CRecordingReader&) = delete;
    CRecordingReader& operator=(const CRecordingReader&) = delete;

    // --- Opening ---
    // Opens the media file at szPath with its index, reads its head and first packet, chooses
    // the start frame and, for indexed play, the last video and key-frame records. dwChannel
    // names the channel in log lines. 1 ok; -1 the file or its index cannot be opened or
    // read; -2 the file's contents are unusable.
    int Open(const char* szPath, DWORD dwChannel, QDX_PLAY_REQUEST* pRequest);

    // --- The next frame ---
    // Finds and parses the next frame's packet in the direction and at the speed given; on
    // kFrame the payload lies wholly in memory. Backward MPEG-4 of codec 4 at speeds 0 to 2
    // also fetches the key frame the frame predicts from (RefFlag 2, TakeRefFrame).
    RecordingRead ReadNextFrame(BYTE bPlayDirection, BYTE bPlaySpeed);
    const QDX_PACKET_INFO& Packet() const { return stPacket; }
    // The payload of the frame read; good until the next read or move.
    const BYTE* Payload() const { return baReadAhead + dwReadPos; }
    DWORD PayloadLen() const { return stPacket.dwPayloadLen; }
    // The frame is done with (played or skipped): reading goes on behind its payload.
    void SkipPayload() { dwReadPos += stPacket.dwPayloadLen; }
    // The frame could not be played: a later read starts at its packet again.
    void BackToPacket() { dwReadPos = dwPacketPos; }
    // A time stamp found for the frame elsewhere (a family-5 payload) replaces the packet's.
    void StoreTimeStamp(DWORD dwTimeStamp) { stPacket.dwTimeStamp = dwTimeStamp; }
    // 2 when the frame read has its reference key frame; 0 otherwise.
    BYTE RefFlag() const { return MP4RefFlag; }
    // Hands the reference frame over (the caller owns and frees it; null when none).
    BYTE* TakeRefFrame(DWORD* pdwLen);

    // --- Moving ---
    // The current index: the frame number of the packet read last, or where a move put it.
    DWORD CurrentIndex() const { return stPacket.dwFrameNo; }
    void SetCurrentIndex(DWORD dwIndex) { stPacket.dwFrameNo = dwIndex; }
    // Back to the frame at dwIndex, as it was when the file was opened (the start offset).
    void Replay(DWORD dwIndex);
    // Reading resumes at the current index, after a reset: drops the reference frame; JPEG
    // kinds refill from the record's offset, MPEG-4 and H.264 kinds step back to the key
    // frame at or before it. 1 done; 0 the stream cannot go on (logged); -2 try again.
    int Reposition(BYTE bPlayDirection, BYTE bPlaySpeed);
    // Whether an indexed stream stands at the end of its play range in that direction.
    bool AtEndOfRange(BYTE bPlayDirection, BYTE bPlaySpeed) const;

    // --- The recording ---
    const QDX_MAIN_HEADER& MainHeader() const { return stMainHeader; }
    const QDX_MAIN_OPTIONS& Options() const { return stOptions; }
    BYTE StreamKind() const { return stMainHeader.bStreamKind; }
    DWORD FileFamily() const { return dwFileFamily; }
    bool Indexed() const { return bIndexed == 1; }
    const QDX_PLAY_REQUEST& Range() const { return m_stRange; }
    DWORD LastVideoFrameNo() const { return dwLastVideoFrameNo; }
    DWORD LastKeyFrameNo() const { return dwLastKeyFrameNo; }
    // The head's device and creation times could be read; the length of the recording.
    BYTE DeviceClockValid() const { return bDeviceClockValid; }
    BYTE CreateClockValid() const { return bCreateClockValid; }
    const SYSTEMTIME& Duration() const { return stDuration; }
    HANDLE MediaFile() const { return hMediaFile; }

    // --- Navigation (the steps the reads above are made of) ---
    // Read-ahead refills.
    int QueueForwardBuffByReader();
    int QueueBackwardBuffByReader();
    // Index walks.
    int NextIndexForward(DWORD* pdwOffset);
    int SkipIndexForward(DWORD* pdwOffset, BYTE bStep);
    int NextIndexBackward();
    int SkipIndexBackward(BYTE bStep);
    // Positioning on the next frame to play.
    int SeekNextFrameForward(BYTE bPlaySpeed);
    int SeekNextFrameBackward(BYTE bPlaySpeed);
    int GetMP4RefFrame();
    // Makes dwReadPos point at file offset dwOffset: from the buffer when the offset lies within
    // the loaded bytes, else the buffer is emptied and refilled forward from exactly that offset.
    int PositionForward(DWORD dwOffset);
    // Empties the read-ahead buffer.
    void EmptyReadAhead();

private:
    friend struct RecordingReaderInternals;  // the tests' view of the buffers and offsets

    bool ReadCachedRecord(DWORD n, bool bBackward, QDX_INDEX_RECORD* pRec);
    int ReadAt(DWORD dwOffset, DWORD* pdwGot, const char* szErrorLine);
    bool OffsetLoaded(DWORD dwOffset) const;
    bool PacketLoaded(DWORD dwOffset) const;
    int RefillBackwardTo(DWORD dwTarget, DWORD dwWanted);
    int ForwardRefillLogged();
    bool SubChannelChosen(const QDX_INDEX_RECORD& rec) const;
    RecordingRead TakePacketAtReadPos(int nSeekResult);
    RecordingRead ReadForward(BYTE bPlaySpeed);
    RecordingRead ReadBackward(BYTE bPlaySpeed);
    int ScanIndexEnd();
    void SetDuration();

    // The fields as the playback stream has always named them; offsets are file positions,
    // positions are places in baReadAhead.
    HANDLE hIndexFile = nullptr;
    DWORD dwSegmentNo = 0;
    DWORD dwIndexBase = 0;  // offset of index record 1 in hIndexFile
    HANDLE hMediaFile = nullptr;
    OVERLAPPED stOverlapped{};  // Offset: where the next read-ahead read starts
    DWORD dwDataStart = 0;      // first packet of the play range; backward reads never start below
    DWORD bReadFailed = 0;      // an overlapped read did not complete
    DWORD dwFileFamily = 0;
    DWORD dwChannel = 0;  // for log lines
    BYTE bIndexed = 0;
    BYTE baReadAhead[QDX_READ_AHEAD_SIZE];
    DWORD dwReadAheadLen = 0;  // 0 = empty
    DWORD dwReadPos = 0;
    DWORD dwPacketPos = 0;  // the packet being read; reading returns to it when it fails
    DWORD dwReadAheadOffset = 0;
    BYTE baIndexCache[QDX_INDEX_CACHE_SIZE];
    DWORD dwIndexCacheLen = 0;  // 0 = empty
    DWORD dwIndexCachePos = 0;
    DWORD dwIndexCacheOffset = 0;
    DWORD dwLastVideoFrameNo = 0;
    DWORD dwLastKeyFrameNo = 0;  // 0 for kinds without key frames
    BYTE* pRefFrame = nullptr;   // malloc'd; handed over by TakeRefFrame
    DWORD dwRefFrameLen = 0;
    BYTE MP4RefFlag = 0;
    QDX_PLAY_REQUEST m_stRange;  // the range and sub-channel Open chose
    QDX_MAIN_HEADER stMainHeader{};
    QDX_MAIN_OPTIONS stOptions{};
    QDX_PACKET_INFO stPacket{};  // its dwFrameNo is the current index
    DWORD dwPacketHeaderLen = 0;
    BYTE bDeviceClockValid = 0;
    BYTE bCreateClockValid = 0;
    SYSTEMTIME stDuration{};  // year 0, month 0, day = whole days, hour, minute, second
};
