/*
 * Exercises the COM base layer from the outside: GUID text conversion and comparison, HRESULT
 * values and macros, the binary layout of an interface, and the task allocator. The GUID tests
 * share kSample, whose bytes all differ, so a swapped or dropped byte shows up in the text. The
 * table test calls a stack-built class factory through raw function pointers, as a host that knows
 * only the slot order would.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr GUID kSample = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, FormatsBracedUpperCase) {
    EXPECT_EQ(platform::GuidToString(kSample), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    EXPECT_EQ(platform::GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
    char sz[39];
    // The text has 38 characters and the terminator makes 39, which is also the count returned.
    // One element less yields 0 instead of a cut-off string.
    EXPECT_EQ(StringFromGUID2A(kSample, sz, sizeof sz), 39);
    EXPECT_STREQ(sz, "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    EXPECT_EQ(StringFromGUID2A(kSample, sz, 38), 0);
}

TEST(Guid, ParsesAndRejects) {
    // Braces are optional but must come as a pair, and hex digits may be in either case. The text
    // with "01234-56789" keeps the right length and moves one dash, so a length check alone would
    // not refuse it.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{12345678-9ABC-DEF0-0123-456789ABCDEF}", true},   {"{12345678-9abc-def0-0123-456789abcdef}", true},
        {"12345678-9ABC-DEF0-0123-456789ABCDEF", true},     {"{12345678-9ABC-DEF0-0123-456789ABCDEF", false},
        {"{12345678-9ABC-DEF0-0123-456789ABCDEF}x", false}, {"{12345678-9ABC-DEF0-01234-56789ABCDEF}", false},
        {"{1234567G-9ABC-DEF0-0123-456789ABCDEF}", false},  {"", false},
    };
    for (const auto& c : cases) {
        // Starting from GUID_NULL each time means an accepted text must really have filled g,
        // since nothing carries over from the previous case.
        GUID g = GUID_NULL;
        EXPECT_EQ(platform::GuidFromString(c.text, &g), c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(g == kSample) << c.text;
        }
    }
}

TEST(Guid, Comparison) {
    GUID other = kSample;
    EXPECT_TRUE(IsEqualGUID(kSample, other));
    // Changes the last byte from 0xEF to 0xEE, so a comparison that stops short of the full 16
    // bytes would be caught.
    other.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(kSample, other));
    EXPECT_TRUE(kSample != other);
    EXPECT_TRUE(GuidLess(GUID_NULL, kSample));
    // The order is strict: a value is not less than itself, as sorted containers require.
    EXPECT_FALSE(GuidLess(kSample, kSample));
}

TEST(Hresult, ValuesAndMacros) {
    EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
    // Zero has to stay S_OK; adding the failure bit and facility, as for 5 giving 0x80070005,
    // would turn success into an error.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(5)), 0x80070005u);
    EXPECT_EQ(HRESULT_FROM_WIN32(14), E_OUTOFMEMORY);
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x110), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 0x57u);
}

// The function table a host calls through is the declaration order: QueryInterface, AddRef,
// Release, then CreateInstance and LockServer.
struct Factory : IClassFactory {
    int calls = 0;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counter never controls lifetime: the object lives on the test's stack, so Release must
    // not delete it.
    STDMETHOD_(ULONG, AddRef)() override { return ++calls; }
    STDMETHOD_(ULONG, Release)() override { return --calls; }
    STDMETHOD(CreateInstance)(IUnknown*, REFIID, void**) override { return 11; }
    STDMETHOD(LockServer)(BOOL) override { return 12; }
};

TEST(ComInterfaces, TableOrderIsDeclarationOrder) {
    Factory f;
    using Slot0 = HRESULT (*)(void*, REFIID, void**);
    using Slot3 = HRESULT (*)(void*, IUnknown*, REFIID, void**);
    using Slot4 = HRESULT (*)(void*, BOOL);
    // Relies on the object's first word being the table pointer and on the object being passed as
    // an ordinary first argument. The distinct results 11 and 12 tell slots 3 and 4 apart.
    void** vtbl = *reinterpret_cast<void***>(static_cast<IClassFactory*>(&f));
    void* out = nullptr;
    EXPECT_EQ(reinterpret_cast<Slot0>(vtbl[0])(&f, IID_IClassFactory, &out), S_OK);
    EXPECT_EQ(out, &f);
    EXPECT_EQ(reinterpret_cast<Slot3>(vtbl[3])(&f, nullptr, IID_IUnknown, &out), 11);
    EXPECT_EQ(reinterpret_cast<Slot4>(vtbl[4])(&f, TRUE), 12);
    EXPECT_EQ(sizeof(IClassFactory), sizeof(void*));
}

TEST(ComMemory, TaskAllocatorRoundTrip) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* p = CoTaskMemAlloc(88);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, 88);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    CoUninitialize();
}

}  // namespace
