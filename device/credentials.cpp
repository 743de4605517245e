/*
 * Checks the record's text fields and turns the user name and password into a Basic credential.
 * BuildBasicCredential runs CheckCredentialFields itself before it formats the fields as strings,
 * since they may lack a terminator. Both checks rest on FieldUsable.
 */
#include "device/credentials.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device_text.h"
#include "support/log.h"
#include "support/text_convert.h"

namespace {
int FieldUsable(const char* szField, size_t cchField) {
    // The order matters: strlen may run only after FieldHasEnd has found a terminator inside the
    // field.
    return FieldHasEnd(szField, cchField) && IsRequestSafeText(szField, strlen(szField)) ? 1 : 0;
}
}  // namespace

int CheckCredentialFields(const MediaDataRec& rec) {
    if (FieldUsable(rec.szUserName, sizeof rec.szUserName) && FieldUsable(rec.szPassword, sizeof rec.szPassword))
        return 1;
    WriteLog(
        "???#%d QDX CH%d: the user name or the password is longer than its field or holds a control byte; "
        "nothing is sent. \n",
        __LINE__, static_cast<int>(rec.dwChannel));
    return 0;
}

int CheckHostField(const MediaDataRec& rec) {
    if (FieldUsable(rec.szHost, sizeof rec.szHost) && rec.szHost[0] != '\0') return 1;
    WriteLog("???#%d QDX CH%d: the host text is empty, longer than its field or holds a control byte. \n", __LINE__,
             static_cast<int>(rec.dwChannel));
    return 0;
}

int BuildBasicCredential(const MediaDataRec& rec, char* szOut, size_t cchOut) {
    if (!CheckCredentialFields(rec) || szOut == nullptr) return 0;
    // One empty field is enough: a user name without a password is dropped and the credential is
    // that of ":" alone.
    if (IsEmptyField(rec.szUserName) || IsEmptyField(rec.szPassword)) {
        // Four characters and the terminator.
        if (cchOut < 5) return 0;
        memcpy(szOut, "Og==", 5);
        return 1;
    }
    // Two 32-byte fields give at most 31 + 1 + 31 = 63 characters, so nothing is cut; their base64
    // text has 84 characters and needs a cchOut of 85.
    char szPlain[128];
    snprintf(szPlain, sizeof szPlain, "%s:%s", rec.szUserName, rec.szPassword);
    char* szEncoded = Base64Encode(szPlain);
    SecureWipe(szPlain, sizeof szPlain);
    if (szEncoded == nullptr) {
        WriteLog("???#%d QDX CH%d: the user name or the password holds a byte the credential cannot carry. \n",
                 __LINE__, static_cast<int>(rec.dwChannel));
        return 0;
    }
    const size_t n = strlen(szEncoded);
    const int ok = n < cchOut ? 1 : 0;
    if (ok) memcpy(szOut, szEncoded, n + 1);
    // The encoded text reveals the password as readily as the plain one, so it is wiped before it
    // is freed, whether or not it fitted.
    SecureWipe(szEncoded, n);
    free(szEncoded);
    if (!ok)
        WriteLog("???#%d QDX CH%d: the credential does not fit its buffer; nothing is sent. \n", __LINE__,
                 static_cast<int>(rec.dwChannel));
    return ok;
}
