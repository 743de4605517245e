// The host's credentials and host text on their way into a request. The record's fields are
// fixed-width and the host need not end them, so every reader here is bounded by the field.
//
// Credentials are never logged: the log lines here name the channel and the fault only.
// Plain HTTP with a pre-emptive Basic credential (base64, not protection) is what the devices
// speak; it cannot be changed without losing them, so hosts must treat the device network as
// one that can read the credential.
#pragma once

#include <cstddef>

#include "device/media_data_rec.h"

// 1 when the user name and the password each end within their 32-byte field and hold no byte a
// request cannot carry (control bytes). 0, with one log line, otherwise; nothing may be sent.
int CheckCredentialFields(const MediaDataRec& rec);
// 1 when szHost ends within its field and holds no control byte. 0, with one log line.
int CheckHostField(const MediaDataRec& rec);

// The Basic credential: the base64 text of user name, ":" and password when both are set, else
// "Og==" (the base64 text of ":" alone). 1; 0 with a log line when the fields are refused
// (above), a byte cannot be encoded (128 or more) or the text would not fit cchOut. The
// plain "user:password" scratch is wiped before returning.
int BuildBasicCredential(const MediaDataRec& rec, char* szOut, size_t cchOut);

// 1 when the field holds an empty text.
inline int IsEmptyField(const char* szField) {
    return szField[0] == '\0' ? 1 : 0;
}
