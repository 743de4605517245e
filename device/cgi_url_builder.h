// CCgiUrlBuilder: a device CGI request text from a command number and name=value parameters,
// the first after "?", later ones after "&". Builders live on the caller's stack for one
// request; the builder owns its 1,024-byte text block.
//
// Values come from hosts (user names, passwords) and devices (session ids), so they are not
// trusted to keep the request's shape:
// - a value holding a control byte (CR, LF, NUL, ...) is refused: it would end the request line
//   and let the rest become headers or a request of its own;
// - the characters that would change the parameters or end the request target (blank, '"',
//   '#', '%', '&', '+', '=') are percent-encoded. Every other character goes out as written,
//   so the texts the devices are known to take are sent byte for byte unchanged.
// A refused parameter, or one that would not fit the block, leaves the text unchanged and the
// call returns 0 with a log line naming the parameter (never its value).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/win_types.h"

class CCgiUrlBuilder {
public:
    static constexpr size_t kTextSize = 1024;

    // Allocates the text block (empty text); Text() is null when that failed.
    CCgiUrlBuilder();
    // The text may hold a password: it is wiped before the block is freed.
    ~CCgiUrlBuilder();
    CCgiUrlBuilder(const CCgiUrlBuilder&) = delete;
    CCgiUrlBuilder& operator=(const CCgiUrlBuilder&) = delete;

    // The path of CgiCommandTable row bCommandId; the parameter count starts again at 0.
    // 1; 0 for an id beyond the table (the text is left unchanged).
    int SetCommand(BYTE bCommandId);
    // Sets the parameter count to 0 and leaves the text. 1.
    int ResetParams();
    // Appends "?name=value" for the first parameter, "&name=value" for later ones. 1 / 0.
    int AddParam(const char* szName, const char* szValue);
    // The same with a signed decimal value. 1 / 0.
    int AddParamInt(const char* szName, int32_t nValue);

    const char* Text() const { return m_pszText.get(); }
    DWORD TextLength() const;
    BYTE CommandId() const { return m_bCommandId; }
    WORD ParamCount() const { return m_wParamCount; }

private:
    int Append(const char* szName, const char* szValue, bool bEncodeValue);

    std::unique_ptr<char[]> m_pszText;
    WORD m_wParamCount = 0;
    BYTE m_bCommandId = 0;
};

// Appends the query value szValue to szOut (capacity cchOut, holding a text), with the
// percent-encoding above. 1; 0, with szOut unchanged, when the value holds a control byte or
// the result would not fit. Also used for values that go into request lines built by hand.
int AppendQueryValue(char* szOut, size_t cchOut, const char* szValue);
