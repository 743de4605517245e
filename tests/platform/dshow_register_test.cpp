/*
 * Tests how a filter describes itself to the registry: first the binary filter data by itself,
 * then the keys written by registration. The setup tables at the top feed both halves, so the
 * expected pins, merit and names all come from them. The registry tests run on an in-memory
 * registry that the fixture switches on and off around each one, and read results back through the
 * ordinary registry calls.
 */
#include <gtest/gtest.h>

#include "platform/dshow_register.h"
#include "platform/registry.h"

namespace {

const GUID CLSID_Reg = {0xabcdef01, 0x2345, 0x6789, {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89}};
// The output pin lists only the first entry, the wildcard pair; the input pin lists both. The type
// counts in sudPins must not exceed this array.
const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&GUID_NULL, &GUID_NULL}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
// The four flags are rendered, output, zero and many, in that order. "Output" sets only the second
// and decodes to kPinOutput; "In" sets the other three. Together they cover each flag both set and
// clear.
const AMOVIESETUP_PIN sudPins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"", 1, &sudTypes[0]},
    {L"In", TRUE, FALSE, TRUE, TRUE, &CLSID_Reg, L"Out", 2, &sudTypes[0]},
};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_Reg, L"Reg Filter", MERIT_UNLIKELY, 2, sudPins};
// There is no creation function, so registration has to work from the name, the class ID and the
// setup data alone.
const CFactoryTemplate templates[] = {{L"Reg Filter", &CLSID_Reg, nullptr, nullptr, &sudFilter}};

TEST(FilterDataTest, RoundTripsEveryPinField) {
    std::vector<BYTE> blob = dshow::EncodeFilterData(sudFilter);
    dshow::FilterData fd;
    ASSERT_TRUE(dshow::DecodeFilterData(blob.data(), blob.size(), &fd));
    EXPECT_EQ(fd.dwMerit, 0x00200000u);
    ASSERT_EQ(fd.aPins.size(), 2u);
    EXPECT_EQ(fd.aPins[0].strName, "Output");
    EXPECT_EQ(fd.aPins[0].dwFlags, dshow::kPinOutput);
    EXPECT_EQ(fd.aPins[0].clsConnectsToFilter, CLSID_NULL);
    ASSERT_EQ(fd.aPins[0].aTypes.size(), 1u);
    EXPECT_EQ(fd.aPins[0].aTypes[0].first, GUID_NULL);
    EXPECT_EQ(fd.aPins[1].dwFlags, dshow::kPinRendered | dshow::kPinZero | dshow::kPinMany);
    EXPECT_EQ(fd.aPins[1].strConnectsToPin, "Out");
    EXPECT_EQ(fd.aPins[1].clsConnectsToFilter, CLSID_Reg);
    ASSERT_EQ(fd.aPins[1].aTypes.size(), 2u);
    EXPECT_EQ(fd.aPins[1].aTypes[1].second, MEDIASUBTYPE_RGB32);
}

TEST(FilterDataTest, RefusesTruncatedAndOversizedBlobs) {
    std::vector<BYTE> blob = dshow::EncodeFilterData(sudFilter);
    dshow::FilterData fd;
    // Tries each proper prefix, from zero bytes up to one byte short, so a cut in the middle of
    // any field or table must be noticed.
    for (size_t n = 0; n < blob.size(); ++n) EXPECT_FALSE(dshow::DecodeFilterData(blob.data(), n, &fd)) << n;
    std::vector<BYTE> longer = blob;
    // The decoder must account for the whole blob: one spare byte at the end is refused too.
    longer.push_back(0);
    EXPECT_FALSE(dshow::DecodeFilterData(longer.data(), longer.size(), &fd));
    std::vector<BYTE> hugeCount = blob;
    // Together the two bytes turn the little-endian count from 2 into 0x7F0000FF. The decoder has
    // to check it against the data present before relying on it.
    hugeCount[8] = 0xff;  // pin count far beyond the data
    hugeCount[11] = 0x7f;
    EXPECT_FALSE(dshow::DecodeFilterData(hugeCount.data(), hugeCount.size(), &fd));
}

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UseMemoryRegistry(true); }
    void TearDown() override { platform::UseMemoryRegistry(false); }

    // Reads one text value, with a null name meaning the key's default value. The two marker
    // strings let a failed expectation tell a missing key from a missing value. The zeroed buffer
    // terminates shorter data that was stored without its own terminator.
    static std::string Text(const std::string& strKey, const char* szName) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
        char sz[512] = {};
        DWORD cb = sizeof sz, dwType = 0;
        LSTATUS ls = RegQueryValueExA(h, szName, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb);
        RegCloseKey(h);
        return ls == ERROR_SUCCESS ? std::string(sz) : "<no value>";
    }
    // Any failure to open the key counts as absent, not just a missing key.
    static bool KeyExists(const std::string& strKey) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
        RegCloseKey(h);
        return true;
    }
    // Both paths contain CLSID_Reg in its braced upper-case form, so they must change together
    // with that constant.
    const std::string m_strClass = "CLSID\\{ABCDEF01-2345-6789-ABCD-EF0123456789}";
    const std::string m_strInstance =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{ABCDEF01-2345-6789-ABCD-EF0123456789}";
};

TEST_F(RegisterTest, WritesClassServerAndFilterThenRemovesThem) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE, templates, 1, "/opt/x/libReg.so"), S_OK);
    EXPECT_EQ(Text(m_strClass, nullptr), "Reg Filter");
    EXPECT_EQ(Text(m_strClass + "\\InprocServer32", nullptr), "/opt/x/libReg.so");
    EXPECT_EQ(Text(m_strClass + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(Text(m_strInstance, "FriendlyName"), "Reg Filter");
    EXPECT_EQ(Text(m_strInstance, "CLSID"), "{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, m_strInstance.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
    // cb goes in as the size of the buffer, which must be set before the call.
    DWORD dwMerit = 0, cb = sizeof dwMerit, dwType = 0;
    EXPECT_EQ(RegQueryValueExA(h, "Merit", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwMerit), &cb), ERROR_SUCCESS);
    EXPECT_EQ(dwType, REG_DWORD);
    EXPECT_EQ(dwMerit, 0x00200000u);
    RegCloseKey(h);

    ASSERT_EQ(AMovieDllRegisterServer2(FALSE, templates, 1, "/opt/x/libReg.so"), S_OK);
    EXPECT_FALSE(KeyExists(m_strClass));
    EXPECT_FALSE(KeyExists(m_strInstance));
    // Unregistering what is gone is not an error.
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE, templates, 1, nullptr), S_OK);
}

TEST_F(RegisterTest, RefusesAModulePathHostsCouldNotTrust) {
    // Null, empty, bare and dot-relative paths are all refused; the path accepted in the test
    // above is absolute. The cast on the first element is needed because a plain nullptr would
    // keep the list's element type from being deduced.
    for (const char* sz : {static_cast<const char*>(nullptr), "", "libReg.so", "./libReg.so"}) {
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE, templates, 1, sz), E_INVALIDARG);
    }
    // The refused calls must leave no class key behind.
    EXPECT_FALSE(KeyExists(m_strClass));
}

}  // namespace
