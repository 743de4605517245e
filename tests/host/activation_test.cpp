/*
 * Checks which error class activation gives for missing, relative, unloadable and loosely
 * protected registrations. Each test has its own registry file in a fresh temporary folder;
 * RegisterPath writes a module path under the fake class, and Create activates that class and
 * returns the result. All activations here are expected to fail, so the tests tell the errors
 * apart.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/com_host.h"
#include "platform/registry.h"

namespace {

const GUID CLSID_Fake = {0x0badf00d, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
        // pointer to a literal.
        char szTemplate[] = "/tmp/qdx_host_regXXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strFile = m_strDir + "/registry";
        platform::SetRegistryFile(m_strFile.c_str());
    }
    void TearDown() override {
        platform::SetRegistryFile("");
        std::remove(m_strFile.c_str());
        rmdir(m_strDir.c_str());
    }
    void RegisterPath(const char* szPath) {
        HKEY h = nullptr;
        std::string strKey = "CLSID\\" + platform::GuidToString(CLSID_Fake) + "\\InprocServer32";
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
        // A null value name sets the key's default value, so a later call replaces the path. The
        // length counts the terminating zero, as REG_SZ data does.
        ASSERT_EQ(RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(szPath),
                                 static_cast<DWORD>(std::strlen(szPath) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }
    HRESULT Create() {
        IUnknown* p = nullptr;
        HRESULT hr =
            CoCreateInstance(CLSID_Fake, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&p));
        // EXPECT rather than ASSERT: gtest's fatal checks cannot stand in a function that returns
        // a value.
        EXPECT_EQ(p, nullptr);
        return hr;
    }
    std::string m_strDir, m_strFile;
};

TEST_F(ActivationTest, UnregisteredClassIsNotFound) {
    EXPECT_EQ(Create(), REGDB_E_CLASSNOTREG);
}

TEST_F(ActivationTest, RelativeModulePathsAreRefused) {
    for (const char* sz : {"libQDXPB_SF.so", "./libQDXPB_SF.so", "../x/libQDXPB_SF.so"}) {
        RegisterPath(sz);
        EXPECT_EQ(Create(), E_ACCESSDENIED) << sz;
    }
    EXPECT_EQ(host::LoadedModuleCount(), 0u);
}

TEST_F(ActivationTest, AStoreOthersCanWriteIsRefused) {
    RegisterPath("/nonexistent/libQDXPB_SF.so");
    EXPECT_EQ(Create(), CO_E_DLLNOTFOUND) << "owner-only store: the lookup goes on";
    // 0620 lets the group write, 0602 others, 0666 both.
    for (mode_t mode : {0620, 0602, 0666}) {
        ASSERT_EQ(chmod(m_strFile.c_str(), mode), 0);
        EXPECT_EQ(Create(), E_ACCESSDENIED) << std::oct << mode;
    }
    // The path is unchanged, so the earlier error coming back shows that the refusal followed the
    // file mode alone.
    ASSERT_EQ(chmod(m_strFile.c_str(), 0600), 0);
    EXPECT_EQ(Create(), CO_E_DLLNOTFOUND);
}

TEST_F(ActivationTest, RegisterServerNeedsAnAbsoluteLoadablePath) {
    EXPECT_EQ(host::RegisterServer("libQDXPB_SF.so", true), E_INVALIDARG);
    EXPECT_EQ(host::RegisterServer("/nonexistent/libQDXPB_SF.so", true), CO_E_DLLNOTFOUND);
}

}  // namespace
