// The device reply parsers over arbitrary bytes: reply heads (status, CONTENT-LENGTH, the server
// tag), the login reply's Key=Value lines, the text reply status, the download answer, the
// Config.cgi parse, the family-3 head, the stream pages' head and the HTTP readers' login keys.
// The first byte picks the parser; the rest is the reply, in an exact-size copy so a read past
// it is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/device_login.h"
#include "device/http_exchange.h"
#include "device/http_reply.h"
#include "device/media_config.h"
#include "device/tarn_exchange.h"

namespace {
template <size_t N>
void MustEnd(const char (&field)[N]) {
    if (strnlen(field, N) >= N) __builtin_trap();
}

SessionDataHolder& Holder() {
    static SessionDataHolder* p = [] {
        auto* h = new SessionDataHolder;
        h->Alloc();
        return h;
    }();
    return *p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t bChoice = data[0];
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    if (n) memcpy(p.get(), data + 1, n);
    const DWORD dwLen = static_cast<DWORD>(n);
    // The parsers that take a text get it with its end, and only then.
    std::vector<char> text(p.get(), p.get() + n);
    text.push_back('\0');
    SessionDataHolder& h = Holder();
    h.Reset();
    MediaDataRec& r = *h.m_pMediaDataRec;
    switch (bChoice % 8) {
        case 0: {
            const DWORD dwEnd = FindReplyHeadEnd(p.get(), dwLen);
            HttpReplyHead head;
            ParseReplyHead(p.get(), dwEnd != 0 ? dwEnd : dwLen, &head);
            if (head.bLengthReadable && !head.bHasContentLength) __builtin_trap();
            if (dwEnd > dwLen) __builtin_trap();
            const int nResult = HttpStatusResult(head.nStatus);
            if (nResult < -16 || nResult > 1) __builtin_trap();
            break;
        }
        case 1:
            r.bServerTag = bChoice >> 7;
            r.bStreamFormat = (bChoice & 0x40) ? 255 : 0;
            ParserReq1Data(reinterpret_cast<const char*>(p.get()), dwLen, &h);
            MustEnd(r.szSessionID);
            MustEnd(r.szProductName);
            MustEnd(r.szProductID);
            MustEnd(r.szProductIDMinor);
            MustEnd(r.szFirmwareVersion);
            MustEnd(r.szDeviceTitle);
            MustEnd(r.szServerLanguage);
            MustEnd(r.szCapability);
            break;
        case 2:
            if (JudgeCgiReplyStatus(p.get(), dwLen) > 1) __builtin_trap();
            break;
        case 3: {
            DownloadAnswer a;
            ParseDownloadAnswer(p.get(), dwLen, &a);
            if (a.dwUsed > dwLen) __builtin_trap();
            MustEnd(a.szWord);
            break;
        }
        case 4: {
            auto rec = std::make_unique<DvrConfigRec>();
            QDXTarnMediaConfig config;
            const char* szUrl = (bChoice & 0x80)
                                    ? "http://h:1/cgi-bin/Machine.cgi?action=get_capability"
                                    : "http://h:1/cgi-bin/user/Config.cgi?action=get&category=DVR.Camera.CH1.*";
            config.PasringConfigCgiToRec(szUrl, p.get(), dwLen, rec.get());
            if (!(bChoice & 0x80))
                for (const auto& title : rec->aszCameraTitle) MustEnd(title);
            break;
        }
        case 5:
            if (n >= 14) {
                Family3HeadValid(p.get());
                Family3PayloadLen(p.get());
            }
            break;
        case 6: TarnParserRespondHead(text.data(), &h); break;
        case 7:
            if (bChoice & 0x80) {
                ParserLoginKeysCgi(text.data(), &h);
            } else {
                ParserLoginKeysSession(text.data(), &h);
            }
            break;
    }
    return 0;
}
