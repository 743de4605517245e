#include "support/text_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/decimal_text.h"
#include "support/log.h"

namespace {
std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> v;
    for (int b : values) {
        v.push_back(static_cast<BYTE>(b));
    }
    return v;
}

// A copy of the text in a block of exactly its size, so a read past its NUL trips ASan.
std::unique_ptr<char[]> ExactText(const std::string& text) {
    auto p = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

// Keeps the helpers' warning lines out of the test output and lets a test count them.
class QuietLog {
public:
    QuietLog() { qdxlog::SetSink(&QuietLog::Capture, this); }
    ~QuietLog() { qdxlog::SetSink(nullptr, nullptr); }
    int Lines() const { return m_nLines; }

private:
    static void Capture(const char*, void* pUser) { ++static_cast<QuietLog*>(pUser)->m_nLines; }
    int m_nLines = 0;
};

// An encoder written the other way round (a bit accumulator), to check the grouped one.
std::string ReferenceBase64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    if (bits > 0) {
        out += kAlphabet[(acc << (6 - bits)) & 63];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

TEST(Base64Encode, MatchesTheStandardVectors) {
    struct Case {
        const char* szIn;
        const char* szOut;
    };
    const Case kCases[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {":", "Og=="},
        {"admin:1234", "YWRtaW46MTIzNA=="},
        {"\x7F~?>", "f34/Pg=="},
        {">>>", "Pj4+"},
        {"???", "Pz8/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szIn);
        char* szOut = Base64Encode(c.szIn);
        ASSERT_NE(szOut, nullptr);
        EXPECT_STREQ(szOut, c.szOut);
        std::free(szOut);
    }
}

TEST(Base64Encode, GivesNullForEmptyOrNonAsciiText) {
    for (const char* szIn : {"", "\xE9", "user:pass\xE9", "\x80"}) {
        SCOPED_TRACE(szIn);
        EXPECT_EQ(Base64Encode(szIn), nullptr);
    }
    EXPECT_EQ(Base64Encode(nullptr), nullptr);
}

TEST(Base64Encode, AgreesWithABitwiseEncoderOverManyLengths) {
    uint32_t seed = 12345;
    for (size_t n = 1; n <= 70; ++n) {
        std::string in;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            in += static_cast<char>(1 + (seed >> 16) % 127);  // 1..127: every ASCII byte but NUL
        }
        char* szOut = Base64Encode(in.c_str());
        ASSERT_NE(szOut, nullptr);
        EXPECT_EQ(std::string(szOut), ReferenceBase64(in)) << "length " << n;
        std::free(szOut);
    }
}

TEST(BitTextToMask, SetsBit15MinusIndexForEachOne) {
    struct Case {
        const char* szText;
        int nLast;
        DWORD dwMask;
    };
    const Case kCases[] = {
        {"1000000000000001", 15, 0x8001},
        {"01", 1, 0x4000},
        {"1", 0, 0x8000},
        {"1111", -1, 0},
        {"0000000000000000", 15, 0},
        {"1x2 0001", 7, 0x8100},  // only a "1" sets its bit
        // A device text longer than 16 characters: the extra ones are ignored, no shift past 0.
        {"11111111111111111111", 19, 0xFFFF},
        {"00000000000000001111", 19, 0},
        // nLast beyond the text: the text ends at its NUL.
        {"11", 15, 0xC000},
        {"", 15, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szText);
        auto text = ExactText(c.szText);
        DWORD dwMask = 0xDEADBEEF;
        EXPECT_EQ(BitTextToMask(text.get(), c.nLast, &dwMask), 1);
        EXPECT_EQ(dwMask, c.dwMask);
    }
}

TEST(HexTextToBytes, ConvertsPairsAndSkipsSeparators) {
    struct Case {
        const char* szText;
        char chSeparator;
        DWORD dwSize;
        int nResult;
        std::vector<BYTE> out;
    };
    const Case kCases[] = {
        {"0a1B", ':', 6, 1, Bytes({0x0A, 0x1B, 0, 0, 0, 0})},
        // A MAC address from a login reply.
        {"00:1b:2C:d3:E4:f5", ':', 6, 1, Bytes({0x00, 0x1B, 0x2C, 0xD3, 0xE4, 0xF5})},
        {"001b2CD3e4F5", ':', 6, 1, Bytes({0x00, 0x1B, 0x2C, 0xD3, 0xE4, 0xF5})},
        {"::0a::1b:", ':', 3, 1, Bytes({0x0A, 0x1B, 0})},
        {"00-11-FF", '-', 3, 1, Bytes({0x00, 0x11, 0xFF})},
        // The text yields at most size bytes; the rest is not read.
        {"0102030405060708zz", ':', 6, 1, Bytes({1, 2, 3, 4, 5, 6})},
        {"", ':', 4, 1, Bytes({0, 0, 0, 0})},
        // The text ends inside a pair: stop there and keep the bytes before it.
        {"0a1", ':', 4, 0, Bytes({0x0A, 0, 0, 0})},
        {"00:11:2", ':', 4, 0, Bytes({0x00, 0x11, 0, 0})},
        // Characters that are not hexadecimal reject the whole text.
        {"0a1g", ':', 4, 0, Bytes({0, 0, 0, 0})},
        {"0a:1 :22", ':', 4, 0, Bytes({0, 0, 0, 0})},
        {"0x1F", ':', 4, 0, Bytes({0, 0, 0, 0})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szText);
        QuietLog log;
        auto text = ExactText(c.szText);
        std::vector<BYTE> out(c.dwSize, 0xEE);  // exactly dwSize: ASan sees a write beyond it
        EXPECT_EQ(HexTextToBytes(text.get(), out.data(), c.dwSize, c.chSeparator), c.nResult);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(log.Lines(), c.nResult == 0 ? 1 : 0) << "a rejected text is logged once";
    }
}

TEST(SplitTextToBytes, StoresAtoiOfEachPieceTruncatedToEightBits) {
    struct Case {
        const char* szText;
        const char* szDelimiters;
        DWORD dwSize;
        std::vector<BYTE> out;
    };
    const Case kCases[] = {
        {"192.168.1.10", ".", 4, Bytes({0xC0, 0xA8, 0x01, 0x0A})},
        {"1.2.3.4.5", ".", 4, Bytes({1, 2, 3, 4})},
        {"10.20", ".", 4, Bytes({10, 20, 0, 0})},
        {"300.256.-1.7x", ".", 4, Bytes({0x2C, 0x00, 0xFF, 0x07})},
        // Runs of delimiters make no empty pieces, as with strtok.
        {"..10...20.", ".", 4, Bytes({10, 20, 0, 0})},
        {"1 2:3", " :", 4, Bytes({1, 2, 3, 0})},
        // A host name or NAT identifier: the numbers found in the pieces (none here).
        {"cam.example.net", ".", 4, Bytes({0, 0, 0, 0})},
        {"NAT:00a1", ".", 4, Bytes({0, 0, 0, 0})},
        {"", ".", 4, Bytes({0, 0, 0, 0})},
        {"....", ".", 4, Bytes({0, 0, 0, 0})},
        // Beyond the 64-bit range atoi saturates; the low 8 bits of the narrowed value are kept.
        {"99999999999999999999999.1", ".", 2, Bytes({0xFF, 0x01})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szText);
        auto text = ExactText(c.szText);
        std::vector<BYTE> out(c.dwSize, 0xEE);
        EXPECT_EQ(SplitTextToBytes(text.get(), out.data(), c.dwSize, c.szDelimiters), 1);
        EXPECT_EQ(out, c.out);
    }
}

TEST(DecimalPieceToInt, AgreesWithAtoiOnWholeTexts) {
    for (const char* szText : {"0", "42", "-17", "+8", "  \t12ab", "007", "-", "", "abc", "2147483647", "-2147483648",
                               " - 5", "12 34", "\n-99"}) {
        SCOPED_TRACE(szText);
        EXPECT_EQ(DecimalPieceToInt(szText, szText + std::strlen(szText)), std::atoi(szText));
    }
}

TEST(DecimalPieceToInt, StopsAtTheEndOfThePiece) {
    const char szText[] = "123456";
    EXPECT_EQ(DecimalPieceToInt(szText, szText + 3), 123);
    EXPECT_EQ(DecimalPieceToInt(szText, szText), 0);
}
TEST(CopyText, EndsAtTheSourceFieldCutsToTheDestinationAndTerminates) {
    struct Case {
        const char* szWhat;
        std::string source;  // the field's bytes, NUL or not
        size_t dstSize;
        std::string copied;
    } cases[] = {
        {"a short text", std::string("cam\0zzzz", 8), 16, "cam"},
        {"a field filled to its last byte", std::string(8, 'p'), 16, std::string(8, 'p')},
        {"a destination one byte short", std::string(8, 'p'), 8, std::string(7, 'p')},
        {"an empty text", std::string(8, '\0'), 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        std::vector<char> dst(c.dstSize, 'x');
        CopyText(dst.data(), dst.size(), c.source.data(), c.source.size());
        EXPECT_EQ(std::string(dst.data()), c.copied);
    }
    char dst[4];
    const char src[4] = {'a', 'b', 'c', 'd'};  // no NUL: the copy stops at the field, not after it
    CopyText(dst, src);
    EXPECT_STREQ(dst, "abc");
}
}  // namespace
