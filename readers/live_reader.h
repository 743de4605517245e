// LiveReader: the base of every device reader, with the family's fixed order of virtual
// operations. The download session drives any reader through it: Init (holder and records),
// Login (for the download readers also the download request), ComposeImageFrame (one frame
// from the socket), and Record / EndRecord / NextRecordFile (the recorded files).
//
// Dependencies point one way: readers/ -> device/ (records, holders, exchanges, logins,
// configuration) and readers/ -> record/ (the writer). device/ calls back into a reader only
// through IDeviceReader, which LiveReader implements.
//
// The family's slots in order, and which class supplies each ("." the base's default, which
// returns 1 and does nothing; "=" inherited; "live" the live readers' own, in
// readers/http_live_*.cpp and readers/tarn_live_*.cpp):
//
// slot operation                LiveReader HttpSession HttpCgi  Hask      TarnLive  DW readers
//  0   destructor               own        own         =        =         =         =
//  1   Init                     own        own         own      own       own       own (shared)
//  2   IsFrameStart             own        =           =        =         =         =
//  3   Login                    own        live        live     own       own       own (shared)
//  4   AudioOutLogin            .          .           .        .         live      =
//  5   SendRateReport           .          .           .        .         live      =
//  6   ComposeRtspTcpFrame      .          .           .        .         live      =
//  7   ComposeImageFrame        .          live        live     own       live      own
//  8   ComposeAudioFrame        .          live        =        =         live      =
//  9   ComposeAudioOutFrame     .          .           .        .         live      =
// 10   ComposeRtspFrame         .          .           .        .         live      =
// 11   ComposeCgiStreamFrame    .          .           .        .         live      =
// 12   LoadRTPHeader            .          live        =        =         .         .
// 13   ParserRespondHead        .          .           .        .         own       =
// 14   ParserRespondHeadEx      .          .           .        .         own       =
// 15   ReservedSlot15           .          .           .        .         .         .
// 16   ParserRTPExHeadOverRTSP  .          .           .        .         own       =
// 17   ParserRTPHeadOverRTSP    .          .           .        .         live      =
// 18   RequestAndRespondCmd     own (GET)  =           =        =         own(POST) =
// 19   CheckFramePace           own        =           =        =         =         =
// 20   CountStreamRate          own        =           =        =         =         =
// 21   SetCallback              own        =           =        =         =         =
// 22   GetCallback              own        =           =        =         =         =
// 23   DoCallback               own        =           =        =         =         =
// 24   PeekMessage              own        =           =        =         =         =
// 25   PostMessage              own        =           =        =         =         =
// 26   SendMessage              own        =           =        =         =         =
// 27   GetFailCode              own        =           =        =         =         =
// 28   NextRecordFile           own        =           =        =         =         =
// 29   Record                   own        =           =        =         =         =
// 30   EndRecord                own        =           =        =         =         =
// 31   RotateChannel            .          .           .        .         live      =
// 32   VerifySystemConfig / ParserInterleaveHead: HttpSession live; TarnLive live
// 33   ParserLoginKeys / SetRTPExInfo: HttpSession own, HttpCgi own (Hask =); TarnLive live
// 34   StartPlay (HTTP readers): HttpSession live, HttpCgi live
// 35   KeepAlive (HTTP readers): HttpSession live
// 36   ClosePlay (HTTP readers): HttpSession own
// 37   LoadOldRTPHeader (HttpCgi and Hask): HttpCgi live
// The frame composition of the download readers and the extension-record walker are free
// functions over the channel holder in their own files, which the slots call.
//
// BaseReader's TraceLog sits before Init in the C++ table; the numbers above are the family's.
#pragma once

#include "readers/base_reader.h"

struct RTPExState;

class LiveReader : public BaseReader, public IDeviceReader {
public:
    // Creates the two exit events; Init makes the holder.
    LiveReader();
    ~LiveReader() override;

    // --- Slots 1 to 3: set-up, frame starts, login ---
    // MediaDataHolder and MediaConfig, Alloc, owner pointers. 1; 0 when any of it failed.
    virtual int Init();
    // 1 when the bytes begin with a frame start the devices send; 0 for fewer than four bytes.
    virtual int IsFrameStart(const BYTE* pData, DWORD dwLen);
    // The device login over slot 18 (device/device_login.h).
    virtual int Login(MediaDataHolder* pHolder);

    // --- Slots 4 to 17: the live paths' receive steps and parsers (defaults: 1, nothing done) ---
    virtual int AudioOutLogin(MediaDataHolder* pHolder);
    virtual int SendRateReport(MediaDataHolder* pHolder);
    virtual int ComposeRtspTcpFrame(MediaDataHolder* pHolder);
    // One receive step: at most one frame completed, reported by bVideoFrameReady /
    // bAudioFrameReady and the hand-over fields of the channel record.
    virtual int ComposeImageFrame(MediaDataHolder* pHolder);
    virtual int ComposeAudioFrame(MediaDataHolder* pHolder);
    virtual int ComposeAudioOutFrame(MediaDataHolder* pHolder, const BYTE* pData, DWORD dwLen);
    virtual int ComposeRtspFrame(MediaDataHolder* pHolder);
    virtual int ComposeCgiStreamFrame(MediaDataHolder* pHolder, BYTE bMode);
    // The header parsers of the live readers take the bytes held, so that no field is read
    // beyond them.
    virtual int LoadRTPHeader(const BYTE* pHeader, DWORD dwLen, MediaDataHolder* pHolder);
    virtual int ParserRespondHead(const char* szHead, MediaDataHolder* pHolder);
    virtual int ParserRespondHeadEx(const char* szHead, MediaDataHolder* pHolder);
    virtual int ReservedSlot15(void* pA, void* pB, void* pC);
    virtual int ParserRTPExHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, RTPExState* pState);
    virtual int ParserRTPHeadOverRTSP(const BYTE* pBuffer, DWORD dwLen, MediaDataHolder* pHolder, BYTE bKind);

    // --- Slot 18: the command exchange (the GET form, device/http_exchange.h) ---
    int RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout,
                             DWORD dwFlag) override;

    // --- Slots 19 to 27: pacing, rates, the callback, the exit handshake, fail codes ---
    // 1 use the frame, 0 drop it: below a target rate of 28 frames a second, predicted frames
    // closer than one interval to the paced time are dropped.
    virtual int CheckFramePace(MediaDataHolder* pHolder);
    // Turns the byte and frame counters into kbit/s and frames/s once a second. 1.
    virtual int CountStreamRate(MediaDataHolder* pHolder);
    virtual int SetCallback(ReaderCallback pfnCallback, void* pContext);
    ReaderCallback GetCallback() override;
    int DoCallback(DWORD dwKind, DWORD dwValue, DWORD dwExtra) override;
    // 1 with *pdwMessage = kReaderExitMessage, acknowledged, when a controller asked to stop.
    int PeekMessage(DWORD* pdwMessage) override;
    // Message 1 asks the reader's loop to stop; others do nothing. 1.
    virtual int PostMessage(DWORD dwMessage, DWORD dwA, DWORD dwB);
    // As PostMessage, then waits up to 30 s for the loop's acknowledgement: 1 / 0.
    virtual int SendMessage(DWORD dwMessage, DWORD dwA, DWORD dwB);
    // 0, -1 or -2 from the transfer descriptor's status for request kinds 2 and 3.
    int GetFailCode(BYTE bRequestKind, MediaDataHolder* pHolder) override;

    // --- Slots 28 to 30: the record writer (record/record_writer.h) ---
    virtual int NextRecordFile(HANDLE hGroupFile, MediaDataHolder* pHolder);
    virtual int Record(const char* szMediaName, HANDLE hMediaFile, HANDLE hIndexFile, HANDLE hGroupFile,
                       MediaDataHolder* pHolder);
    virtual int EndRecord(HANDLE hMediaFile, HANDLE hGroupFile, MediaDataHolder* pHolder);

    // --- Slot 31 ---
    virtual int RotateChannel(MediaDataHolder* pHolder);

protected:
    // Init's common part: the holder (and configuration object) into place, allocated, owned.
    int Attach(std::unique_ptr<MediaDataHolder> pHolder, std::unique_ptr<MediaConfig> pConfig);
};

// The frame type from the start of a video frame (MPEG-4: the first VOP; H.264: the slices and
// parameter sets), into bFrameType; an H.264 frame that carries a sequence parameter set is kept
// once in pbKeptFrame. 1 / 0. Reads only within dwLen.
int ParserBitsHead(const BYTE* pFrame, DWORD dwLen, MediaDataHolder* pHolder);
