// The frame composition of the five download readers: each call receives from the channel's
// hVideoSocket, moves the packet in hand forward and completes at most one frame, which it hands
// over through the channel record (bVideoFrameReady / bAudioFrameReady, pImageFrame and
// dwImageStrmLen, pAudioFrame and dwAudioStrmLen, the time stamps, sizes and frame type). The
// reader classes forward their ComposeImageFrame slot here.
//
// Results, as the download thread's ComposeImageFrame: 1 the call ended normally (with or
// without a frame); 0 a fatal error (hVideoSocket is closed and 0, bStreamStop is 1); -1 no
// packet start in the bytes held (they are dropped, the stream goes on), or the device closed
// the connection and nothing whole is left.
//
// What every kind does beyond the devices' own readers:
// - Lengths the device sends (blocks, packets, payloads, audio, record runs) are checked against
//   the buffer they fill before anything is copied; a packet or frame that would not fit is
//   dropped with a log line and the stream resynchronises at the next packet start.
// - A call whose held bytes already make a whole packet composes it without receiving, so runs
//   of small packets cannot pile up in the buffer.
// - After the device closes the connection, each call composes one more packet from the bytes
//   still held (a last video packet that runs to the next packet start ends at the end of the
//   stream); the first call that finds nothing whole left drops what remains, sets bStreamStop
//   and returns -1, so the download ends with its last frames recorded. A receive that finds no
//   data yet (the socket is non-blocking) is not an error.
#pragma once

#include "platform/win_types.h"

class MediaDataHolder;
class SessionDataHolder;

// QDXDWReader1: BridPacket stream with the two bytes of every 16-bit word exchanged, received
// in pieces of at most 2,000 bytes. A received byte whose partner has not come yet waits in the
// record, so the pair phase survives any split of the stream.
int ComposeBridFrame(MediaDataHolder& holder);

// QDXHaskDWReader: the same packets inside blocks (an 8-byte head with a little-endian length,
// then the block's bytes, exchanged in pairs per block). The head is gathered across calls;
// blocks longer than 143,360 bytes end the stream; a block that does not fit behind the bytes
// held is handed on in parts.
int ComposeHaskBlockFrame(SessionDataHolder& holder);

// QDXFjelDWReader: MPEG-4 packets led by user data (00 00 01 B2) with the device's time and
// audio records. A video packet runs to the next 00 00 01 B2.
int ComposeFjelFrame(MediaDataHolder& holder);

// QDXGormDWReader: H.264 packets led by a private unit (0x0F07 time and frame type, 0x0F06
// audio). A video packet runs to the next 00 00 00 01 behind its first slice.
int ComposeGormFrame(MediaDataHolder& holder);

// _DWReader: packets led by a run of extension records that gives the payload's length.
int ComposeExtensionFrame(MediaDataHolder& holder);

// The stream kinds whose data connection may carry stream bytes in the same receive as the
// reply to the download request.
enum class DownloadStream { kBrid, kFjel, kGorm, kExtension };

// Hands bytes that arrived with the reply head to the composer, as if they had been received
// first (for kBrid still in the device's byte order, so the pair phase starts with them). 1;
// 0 when the holder lacks its records or the bytes do not fit the receive buffer (nothing is
// taken then).
int SeedDownloadStream(MediaDataHolder& holder, DownloadStream eKind, const BYTE* pData, DWORD dwLen);
