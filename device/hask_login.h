// The login of the Hask download reader (device family 2): the device information request,
// the "/Getvideo.cgi" connection that stays open for the reader's life, and the
// "/NetworkBk.cgi" request whose connection becomes the download's data connection; the
// session's close request on the "/Getvideo.cgi" connection; the firmware comparison.
//
// The CGI requests go through the GET exchange (device/http_exchange.h) with the channel
// holder; the session id, which the device chose, goes into request lines only through the
// CGI value encoding (a control byte refuses the request).
#pragma once

#include <cstddef>

#include "device/media_data_holder.h"

// The three steps in order; 1 when all succeed, else the failing step's result (0), with
// "?#%d QDXHaskDWReader::Login faild.\n" logged once. Earlier steps' effects stay.
int HaskLogin(MediaDataHolder* pHolder);
// "/Getdeviceinfo.cgi" with Cookie, NEWHR (newer-header models from firmware "1046"), RES, QUA
// and CH; sets bNewHeader. The reply is read and thrown away. 1 / 0.
int GetDeviceInfo(MediaDataHolder* pHolder);
// Mode 1: opens hAuxSocket (10 s connect), sends the "/Getvideo.cgi" head and waits up to 15 s
// for at least one byte (read and thrown away); the connection stays open. Nothing arriving
// closes and clears hAuxSocket: 0. Any other mode: one receive without waiting, discarded; 1.
int GetVideoCgiStream(MediaDataHolder* pHolder, BYTE bMode);
// "/NetworkBk.cgi" from the download's start time with Num and CH lowered by one (not below 0)
// and Size 500; the open command connection moves to hVideoSocket. When the device answers
// with an HTTP status line instead of the block stream, the request failed: the connection is
// closed and the result is 0 (the stream's first bytes would otherwise be taken for a block
// length). 1 / 0.
int RequestNetworkBk(MediaDataHolder* pHolder);
// The session's close request on hAuxSocket: "Session: <id>" and "Connection: Close" behind a
// "GET /" head whose Host is this computer's address. Nothing is sent without hAuxSocket. 1.
int ClosePlay(MediaDataHolder* pHolder);

// a and b of exactly four characters, compared as signed bytes: 0 equal, 1 when b is greater at
// the first difference, 2 when it is smaller; -1 when either is not four characters long.
int CompareFirmwareVersion(const char* a, const char* b);
// 1 when the product id (read within cchField bytes) is one of kNewHeaderProductIds.
int IsNewHeaderProduct(const char* szProductId, size_t cchField);
