/*
 * Loads the filter module through the host library, as an application would, and checks its
 * exports, its registry entries, the classes and interfaces it answers for, and that repeated use
 * leaves no thread or loaded module behind. The fixture points host and module at one private
 * registry file, registers the module before a test, and afterwards frees unused libraries,
 * expects none to be loaded and unregisters. A test therefore has to release the objects it
 * obtained before it ends, or the teardown check fails. Thread leaks are found by counting entries
 * under /proc, which ties these tests to Linux.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "host/com_host.h"
#include "host/filter_graph.h"
#include "include/qdxpb.h"
#include "platform/registry.h"

namespace {

const char* const kModule = QDXPB_MODULE_PATH;

// Linux keeps one directory per thread in /proc/self/task, so the entries are counted without "."
// and "..": a process with two worker threads shows five entries and gives 3. The calling thread
// counts itself, so 0 can only mean that the directory could not be opened.
size_t TaskCount() {
    size_t n = 0;
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr) return 0;
    while (dirent* p = readdir(pDir)) n += p->d_name[0] != '.';
    closedir(pDir);
    return n;
}

// A thread's handle is signalled when its function returns, a moment before the system has
// reaped the thread itself; on a loaded machine that moment shows in /proc. Wait for the count
// to settle, bounded, before comparing.
size_t SettledTaskCount(size_t nExpected) {
    size_t n = TaskCount();
    // At most 2000 waits of 1 ms, so about two seconds. On timeout the last count is returned as
    // it is, and the caller's comparison then shows the real number.
    for (int i = 0; i < 2000 && n != nExpected; ++i) {
        usleep(1000);
        n = TaskCount();
    }
    return n;
}

// Every test runs against a registry file of its own, for the host and for the module alike
// (the module keeps its own copy of the store code and finds the file through the environment).
class ModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char szTemplate[] = "/tmp/qdx_module_regXXXXXX";
        // mkdtemp writes the final name over the X characters, so the template must be a writable
        // array and is copied only afterwards.
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        s_strDir = szTemplate;
        s_strFile = s_strDir + "/registry";
        // The variable is for the module and the call after it for the host. Both must name the
        // same file, or Text and CoCreateInstance would not find what the module's registration
        // wrote.
        setenv("QDXPB_REGISTRY", s_strFile.c_str(), 1);
        platform::SetRegistryFile(s_strFile.c_str());
    }
    static void TearDownTestSuite() {
        // rmdir removes only an empty directory, so the registry file has to go first.
        std::remove(s_strFile.c_str());
        rmdir(s_strDir.c_str());
    }
    void SetUp() override { ASSERT_EQ(host::RegisterServer(kModule, true), S_OK); }
    void TearDown() override {
        // Unused libraries are freed before the count is read, since the module stays loaded until
        // then. The checks are EXPECTs so that unregistering still runs after a failed count.
        CoFreeUnusedLibraries();
        EXPECT_EQ(host::LoadedModuleCount(), 0u) << "the module answered DllCanUnloadNow with S_FALSE";
        EXPECT_EQ(host::RegisterServer(kModule, false), S_OK);
    }

    // Hands the caller one reference to release. ASSERT cannot be used in a function that returns
    // a value, so a failure is only recorded here and the caller has to test for null.
    static IBaseFilter* CreateFilter() {
        IBaseFilter* pFilter = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&pFilter)),
                  S_OK);
        return pFilter;
    }
    static IQDXPBControl* Control(IBaseFilter* pFilter) {
        IQDXPBControl* pControl = nullptr;
        EXPECT_EQ(pFilter->QueryInterface(IID_IQDXPBControl, reinterpret_cast<void**>(&pControl)), S_OK);
        return pControl;
    }
    // A null name reads the key's default value. A missing key and a missing value give different
    // markers, so a test can tell a removed key from one that merely lost a value.
    static std::string Text(const std::string& strKey, const char* szName) {
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
        char sz[4096] = {};
        // One byte less than the buffer is offered, so the last zero stays as terminator even for
        // a value stored without one.
        DWORD cb = sizeof sz - 1, dwType = 0;
        LSTATUS ls = RegQueryValueExA(h, szName, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb);
        RegCloseKey(h);
        return ls == ERROR_SUCCESS ? std::string(sz) : "<no value>";
    }

    static std::string s_strDir, s_strFile;
};
std::string ModuleTest::s_strDir, ModuleTest::s_strFile;

TEST(ModuleExportsTest, ExactlyTheFourFunctionsLeaveTheModule) {
    std::string strCommand = std::string(QDX_NM) + " -D --defined-only " + kModule;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::set<std::string> names;
    char szLine[1024];
    while (std::fgets(szLine, sizeof szLine, pPipe) != nullptr) {
        char szAddr[64], szType[8], szName[900];
        // Field widths are one below the array sizes to leave room for the terminator. Lines
        // without the three columns address, type and name are passed over.
        if (std::sscanf(szLine, "%63s %7s %899s", szAddr, szType, szName) == 3) names.insert(szName);
    }
    ASSERT_EQ(pclose(pPipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST_F(ModuleTest, RegistrationWritesTheClassAndFilterAndUnregisteringRemovesThem) {
    const std::string strClass = "CLSID\\" + platform::GuidToString(CLSID_QDXPB_SF);
    const std::string strInstance =
        "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + platform::GuidToString(CLSID_QDXPB_SF);
    // With a null buffer realpath allocates the result, hence the free below. The registered path
    // is expected in this resolved form, even if kModule is relative or a link.
    char* szReal = realpath(kModule, nullptr);
    ASSERT_NE(szReal, nullptr);
    EXPECT_EQ(Text(strClass, nullptr), "QDXPB_SF Filter");
    EXPECT_EQ(Text(strClass + "\\InprocServer32", nullptr), szReal);
    EXPECT_EQ(Text(strClass + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(Text(strInstance, "FriendlyName"), "QDXPB_SF Filter");
    std::free(szReal);

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, strInstance.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
    DWORD dwMerit = 0, cb = sizeof dwMerit, dwType = 0;
    ASSERT_EQ(RegQueryValueExA(h, "Merit", nullptr, &dwType, reinterpret_cast<BYTE*>(&dwMerit), &cb), ERROR_SUCCESS);
    EXPECT_EQ(dwMerit, 0x00200000u);
    BYTE ab[1024];
    // The size is both input and output: the Merit query left 4 in it, too small for FilterData.
    cb = sizeof ab;
    ASSERT_EQ(RegQueryValueExA(h, "FilterData", nullptr, &dwType, ab, &cb), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(dwType, REG_BINARY);
    // Our documented layout: version 2, merit, one pin "Output", output only, any type.
    const BYTE abExpectedHead[] = {2, 0, 0, 0, 0, 0, 0x20, 0,   1,   0,   0,   0,   2,
                                   0, 0, 0, 6, 0, 0, 0,    'O', 'u', 't', 'p', 'u', 't'};
    // The head is 26 bytes, with the merit at bytes 4 to 7 in little-endian order, so at least 26
    // + 16 + 4 + 4 + 32 = 82 bytes are needed. In the loop below, byte 46 (26 + 16 + 4) is the low
    // byte of the type count and the only one that is 1.
    ASSERT_GE(cb, sizeof abExpectedHead + 16 + 4 + 4 + 32);
    EXPECT_EQ(std::memcmp(ab, abExpectedHead, sizeof abExpectedHead), 0);
    for (DWORD i = sizeof abExpectedHead; i < cb; ++i) {
        // Null connects-to class, empty pin name, one type pair of null GUIDs.
        BYTE bExpected = (i == sizeof abExpectedHead + 16 + 4 ? 1 : 0);
        EXPECT_EQ(ab[i], bExpected) << i;
    }

    ASSERT_EQ(host::RegisterServer(kModule, false), S_OK);
    EXPECT_EQ(Text(strClass, nullptr), "<no key>");
    EXPECT_EQ(Text(strInstance, "FriendlyName"), "<no key>");
    IUnknown* p = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_QDXPB_SF, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&p)),
        REGDB_E_CLASSNOTREG);
    // Registered again so that TearDown finds something to unregister, as after the other tests.
    ASSERT_EQ(host::RegisterServer(kModule, true), S_OK);
}

TEST_F(ModuleTest, ClassObjectAnswersOnlyItsClassAndInterfaces) {
    void* p = reinterpret_cast<void*>(1);
    const GUID CLSID_Other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(host::GetClassObjectFromModule(kModule, CLSID_Other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(host::GetClassObjectFromModule(kModule, CLSID_QDXPB_SF, IID_IQDXPBControl, &p), E_NOINTERFACE);
    EXPECT_EQ(host::GetClassObjectFromModule(kModule, CLSID_QDXPB_SF, IID_IClassFactory, nullptr), E_POINTER);
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(
        host::GetClassObjectFromModule(kModule, CLSID_QDXPB_SF, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
        S_OK);
    // Any outer unknown with an identifier other than IUnknown is refused.
    IBaseFilter* pFilter = nullptr;
    EXPECT_EQ(pFactory->CreateInstance(reinterpret_cast<IUnknown*>(pFactory), IID_IBaseFilter,
                                       reinterpret_cast<void**>(&pFilter)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pFilter, nullptr);
    pFactory->Release();
}

TEST_F(ModuleTest, HostSeesThePinsAndTheSetUpOperations) {
    IBaseFilter* pFilter = CreateFilter();
    ASSERT_NE(pFilter, nullptr);
    auto apPins = CFilterGraph::OutputPins(pFilter);
    // Pins 0 to 31 carry video and pin 32 audio; the i < 32 choices below depend on this order.
    ASSERT_EQ(apPins.size(), 33u);
    for (size_t i = 0; i < apPins.size(); ++i) {
        PIN_INFO info{};
        apPins[i]->QueryPinInfo(&info);
        EXPECT_STREQ(info.achName, L"Out");
        // QueryPinInfo returns the filter with a reference added, which would otherwise keep the
        // module loaded.
        info.pFilter->Release();
        IEnumMediaTypes* pTypes = nullptr;
        ASSERT_EQ(apPins[i]->EnumMediaTypes(&pTypes), S_OK);
        AM_MEDIA_TYPE* apmt[2] = {};
        ULONG n = 0;
        // Two types are asked for, so S_FALSE with a count of 1 proves that the list ends after
        // the first.
        EXPECT_EQ(pTypes->Next(2, apmt, &n), S_FALSE);
        ASSERT_EQ(n, 1u) << "one type per pin";
        EXPECT_EQ(apmt[0]->majortype, i < 32 ? MEDIATYPE_Video : MEDIATYPE_Audio);
        EXPECT_EQ(apmt[0]->subtype, i < 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_PCM);
        EXPECT_EQ(apmt[0]->lSampleSize, i < 32 ? 1658880u : 8192u);
        DeleteMediaType(apmt[0]);
        pTypes->Release();
        apPins[i]->Release();
    }

    IQDXPBControl* pControl = Control(pFilter);
    // If this AddRef returns 4, the query makes it 5 and the next AddRef 6. The three releases
    // that follow undo those steps and leave the reference from the first query.
    ULONG cRef = pControl->AddRef();
    IQDXPBControl* pAgain = Control(pFilter);
    EXPECT_EQ(pControl->AddRef(), cRef + 2) << "the query added one reference";
    pControl->Release();
    pControl->Release();
    pAgain->Release();
    // A non-null start value shows that the refused query clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(pControl->QueryInterface(IID_IMemInputPin, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    QDXPB_CALLBACK cb{0, nullptr, nullptr, 7};
    EXPECT_EQ(pControl->Initial(&cb), 1);
    apPins = CFilterGraph::OutputPins(pFilter);
    EXPECT_EQ(apPins.size(), 32u) << "Initial with AudioFlag 0 removes the audio pin";
    for (IPin* pPin : apPins) pPin->Release();
    EXPECT_EQ(pControl->GetFrame(1, 0, 0), 1);
    EXPECT_EQ(pControl->PostProcess(1, 0), 1);
    EXPECT_EQ(pControl->SetLogFlag(0), 1);
    EXPECT_EQ(pControl->SetLogFlag(1), 1);
    EXPECT_EQ(pControl->Exit(), 1);
    pControl->Release();
    pFilter->Release();
}

TEST_F(ModuleTest, HundredCreateReleaseCyclesLeaveNothingBehind) {
    // The baseline is taken after the first cycle: a sanitizer runtime starts a helper thread of
    // its own once the process has created threads.
    size_t nTasks = 0;
    // Variant 0 only creates and releases, 1 adds Initial and Exit, 2 runs a graph without
    // Initial, and 3 calls Exit while the graph runs. Cycle 0 sets the baseline; cycles 1 to 100
    // give each variant 25 turns.
    for (int i = 0; i <= 100; ++i) {
        int nVariant = i % 4;
        IBaseFilter* pFilter = CreateFilter();
        ASSERT_NE(pFilter, nullptr);
        IQDXPBControl* pControl = Control(pFilter);
        QDXPB_CALLBACK cb{1, nullptr, nullptr, 0};
        if (nVariant == 1 || nVariant == 3) {
            EXPECT_EQ(pControl->Initial(&cb), 1);
        }
        if (nVariant >= 2) {
            // The graph runs, then stops (2) or sees the filter close while running (3).
            CFilterGraph graph;
            graph.AddFilter(pFilter);
            ASSERT_EQ(graph.ConnectAll(), S_OK);
            ASSERT_EQ(graph.Run(true), S_OK);
            // The audio pin is the last one, so its sink is at the back.
            ASSERT_TRUE(graph.Sinks().back()->WaitForSamples(1, 5000)) << "the audio pin delivers fillers";
            if (nVariant == 3) {
                EXPECT_EQ(pControl->Exit(), 1);
            }
            // Video fillers are stamped 200 ms apart and presented on the clock; leave after the first.
        }
        if (nVariant == 1) {
            EXPECT_EQ(pControl->Exit(), 1);
        }
        pControl->Release();
        pFilter->Release();
        // Threads are counted before the module is freed, while a straggler would still have its
        // code in memory.
        if (i > 0) {
            EXPECT_EQ(SettledTaskCount(nTasks), nTasks) << "cycle " << i << ": a thread outlived the filter";
        }
        CoFreeUnusedLibraries();
        ASSERT_EQ(host::LoadedModuleCount(), 0u) << "cycle " << i;
        if (i == 0) nTasks = TaskCount();
    }
}

}  // namespace
