/*
 * Runs the registry API against two stores: one held in memory and one held in a text file under a
 * temporary directory. A fixture picks the store before each test, and the test then creates keys,
 * writes values and reads them back through the ordinary Reg calls. The file tests also read,
 * replace or inspect the file behind the API's back, to check what is written and that outside
 * changes are noticed. The choice of store and file path is state shared by the whole process, so
 * the fixtures set it back in TearDown. The last test checks how the default path is derived from
 * environment variables.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error, so a missing store shows
    // up as a failed comparison in the caller.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

LSTATUS SetSz(HKEY k, const char* name, const std::string& text) {
    // The size counts the terminating null, as REG_SZ data does: "Both" is stored as 5 bytes.
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// Failures come back as marker strings, so a test can compare one result and still see whether the
// value was absent or of the wrong type. Text that does not fit the 512-byte buffer also reads as
// missing.
std::string GetSz(HKEY k, const char* name) {
    char buf[512] = {};
    DWORD type = 0, cb = sizeof buf;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS)
        return "<missing>";
    if (type != REG_SZ) return "<type>";
    // Drops the stored null: 5 bytes for "Both" give 4 characters. The test for zero keeps cb - 1
    // from wrapping round to a huge length.
    return std::string(buf, cb ? cb - 1 : 0);
}

class RegistryMemory : public ::testing::Test {
protected:
    void SetUp() override { platform::UseMemoryRegistry(true); }
    void TearDown() override { platform::UseMemoryRegistry(false); }
};

TEST_F(RegistryMemory, ValuesRoundTrip) {
    HKEY k = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, &disp),
              ERROR_SUCCESS);
    // One call creates the whole path, including the parents that do not exist yet.
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetSz(k, nullptr, "/opt/lib/libQDXPB_SF.so"), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(k, "ThreadingModel", "Both"), ERROR_SUCCESS);
    DWORD merit = 0x00200000;
    EXPECT_EQ(RegSetValueExA(k, "Merit", 0, REG_DWORD, reinterpret_cast<BYTE*>(&merit), 4), ERROR_SUCCESS);
    // The zero byte comes first, so code that handled binary data as a C string would lose all of
    // it.
    const BYTE blob[] = {0, 1, 2, 0xFF, 0x25};
    EXPECT_EQ(RegSetValueExA(k, "Data", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    EXPECT_EQ(GetSz(k, ""), "/opt/lib/libQDXPB_SF.so");
    EXPECT_EQ(GetSz(k, "threadingmodel"), "Both");  // names compare without case
    DWORD type = 0, v = 0, cb = sizeof v;
    EXPECT_EQ(RegQueryValueExA(k, "Merit", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 0x00200000u);
    BYTE out[8] = {};
    // With no data pointer the call only reports the size: cb goes in as 0 and comes back as 5.
    cb = 0;
    EXPECT_EQ(RegQueryValueExA(k, "Data", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, sizeof blob);
    // A buffer of 2 bytes is too small for 5. The call fails but still puts the needed size in cb,
    // which is why cb must be set again before the next read.
    cb = 2;
    EXPECT_EQ(RegQueryValueExA(k, "Data", nullptr, &type, out, &cb), static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(cb, sizeof blob);
    cb = sizeof out;
    EXPECT_EQ(RegQueryValueExA(k, "Data", nullptr, &type, out, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::memcmp(out, blob, sizeof blob), 0);

    EXPECT_EQ(RegDeleteValueA(k, "Data"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(k, "Data"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegQueryValueExA(k, "Data", nullptr, &type, nullptr, &cb), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A closed handle must stop being valid, so the second close is an error.
    EXPECT_EQ(RegCloseKey(k), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));

    HKEY again = nullptr;
    // The key outlives its handle, and the path matches in another case, so this opens the
    // existing key instead of making a second one.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "clsid\\{1234}\\inprocserver32", 0, nullptr, 0, KEY_READ, nullptr,
                              &again, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(GetSz(again, "ThreadingModel"), "Both");
    RegCloseKey(again);
}

TEST_F(RegistryMemory, DeleteTreeIsRecursive) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Pins\\Output\\Types", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // Puts a value in the deepest key, so the tree delete has to remove values as well as nested
    // keys.
    SetSz(k, "x", "y");
    HKEY other = nullptr;
    RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{B}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr);
    // The plain delete refuses a key that still has subkeys; only the tree delete may take them
    // along.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{A}"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{A}"), ERROR_SUCCESS);
    HKEY probe = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}", 0, KEY_READ, &probe),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{A}\\Pins", 0, KEY_READ, &probe),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // A handle to a deleted key fails rather than reaching some other key.
    EXPECT_EQ(SetSz(k, "x", "z"), static_cast<LSTATUS>(ERROR_KEY_DELETED));
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{B}", 0, KEY_READ, &probe), ERROR_SUCCESS);
    char name[16];
    HKEY clsid = nullptr;
    RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &clsid);
    EXPECT_EQ(RegEnumKeyA(clsid, 0, name, sizeof name), ERROR_SUCCESS);
    EXPECT_STREQ(name, "{B}");
    // {B} is the only child left at index 0, so index 1 must end the enumeration. This shows that
    // {A} is gone from the listing too, not just impossible to open.
    EXPECT_EQ(RegEnumKeyA(clsid, 1, name, sizeof name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
    // {B} has no subkeys, so the plain delete works here even though other and probe are still
    // open on it.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{B}"), ERROR_SUCCESS);
    for (HKEY h : {k, other, probe, clsid}) RegCloseKey(h);
    // This number was never handed out as a handle, so it must be refused before the subkey name
    // matters.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x7777), "x", 0, KEY_READ, &probe),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qdx_reg_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // The directories cfg and qdxpb do not exist yet; the store has to create them when it
        // first saves.
        m_file = m_dir + "/cfg/qdxpb/registry";
        platform::UseMemoryRegistry(false);
        platform::SetRegistryFile(m_file.c_str());
    }
    void TearDown() override {
        platform::SetRegistryFile("");
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string m_dir, m_file;
};

TEST_F(RegistryFile, PersistsOwnerOnlyAndReloadsAwkwardNames) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Key with spaces\\100%", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // These names and texts hold spaces, line breaks, percent signs and backslashes, which a
    // line-based format split at spaces must escape to read back unchanged.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"", "default"},
        {"-", "-"},
        {"a b", "line1\nline2"},
        {"pct%20", "100% sure"},
        {"back\\slash", "C:\\tempvideo\\"},
        {"utf", "\xC3\xA9t\xC3\xA9"},
        {"empty", ""},
    };
    for (const auto& c : cases) ASSERT_EQ(SetSz(k, c.name, c.text), ERROR_SUCCESS) << c.name;
    const BYTE raw[] = {0x00, 0x0A, 0x20};
    RegSetValueExA(k, "raw", 0, REG_BINARY, raw, sizeof raw);
    RegCloseKey(k);

    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // rfind from position 0 can only match at the very start, so this tests that the header is the
    // file's first line.
    EXPECT_EQ(ReadAll(m_file).rfind("qdxpb-registry 1\n", 0), 0u);

    // Read the store back from the file alone.
    platform::SetRegistryFile(m_file.c_str());
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\KEY WITH SPACES\\100%", 0, KEY_READ, &k), ERROR_SUCCESS);
    for (const auto& c : cases) EXPECT_EQ(GetSz(k, c.name), c.text) << c.name;
    BYTE out[8];
    DWORD cb = sizeof out, type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "raw", nullptr, &type, out, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 3u);
    EXPECT_EQ(std::memcmp(out, raw, 3), 0);
    RegCloseKey(k);

    // No temporary file is left beside the store.
    DIR* d = ::opendir((m_dir + "/cfg/qdxpb").c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++entries;
    ::closedir(d);
    // Names starting with a dot are skipped, which leaves out the directory's own two entries; the
    // store itself is the one counted.
    EXPECT_EQ(entries, 1);
}

TEST_F(RegistryFile, ChangeReplacesTheFileWhole) {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    SetSz(k, "v", "old");
    std::string before = ReadAll(m_file);
    // The descriptor stays tied to the file it opened. If the store were rewritten in place, the
    // read below would show the new contents; replacing the file under its name leaves the old one
    // readable here.
    int fd = ::open(m_file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SetSz(k, "v", "new");
    // A reader that opened the store before the change still sees the whole old store.
    std::string seen(before.size() + 16, '\0');
    ssize_t n = ::pread(fd, seen.data(), seen.size(), 0);
    ::close(fd);
    // A failed read becomes an empty string and so fails the comparison. The 16 spare bytes above
    // let a file that had grown show its extra length.
    seen.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(seen, before);
    EXPECT_NE(ReadAll(m_file).find("new"), std::string::npos);
    RegCloseKey(k);
}

TEST_F(RegistryFile, SeesChangesOfAnotherWriterAndSurvivesGarbage) {
    HKEY k = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegCloseKey(k);
    {
        // The inner block closes the stream, so the text is on disk before the next registry call
        // looks at it.
        std::ofstream f(m_file, std::ios::trunc);
        f << "qdxpb-registry 1\nK HKEY_LOCAL_MACHINE\\B\nV n dword 0000002a\n";
    }
    DWORD v = 0, cb = 4, type = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "B", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(k, "n", nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    // Dwords are stored as hexadecimal text: 0000002a is 2 * 16 + 10 = 42.
    EXPECT_EQ(v, 42u);
    RegCloseKey(k);
    {
        std::ofstream f(m_file, std::ios::trunc);
        // Broken escapes, bad data and lines cut short follow a good key line. Key C must still
        // open, while the value whose escape is cut off must not appear.
        f << "qdxpb-registry 1\nK HKEY_LOCAL_MACHINE\\C\nV %Z bad\nV x 4 zz\nV y sz %4\nK\nV z\n";
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "B", 0, KEY_READ, &k), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "C", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, "y"), "<missing>");
    RegCloseKey(k);
}

TEST(RegistryPath, DefaultsFollowTheEnvironment) {
    platform::SetRegistryFile("");
    const char* saved[3] = {std::getenv("QDXPB_REGISTRY"), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
    std::string keep[3];
    // setenv may invalidate the pointers from getenv, so the texts are copied first. Afterwards
    // the saved pointers only tell whether a variable was set.
    for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
    ::setenv("QDXPB_REGISTRY", "/r/file", 1);
    EXPECT_EQ(platform::GetRegistryFile(), "/r/file");
    ::unsetenv("QDXPB_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/x", 1);
    // QDXPB_REGISTRY names the file itself, whereas the configuration directory gets
    // /qdxpb/registry added; HOME, tried last, gets .config in between.
    EXPECT_EQ(platform::GetRegistryFile(), "/x/qdxpb/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/h", 1);
    EXPECT_EQ(platform::GetRegistryFile(), "/h/.config/qdxpb/registry");
    const char* names[3] = {"QDXPB_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
    // Variables that were unset are removed again, not left empty. The checks above use EXPECT, so
    // this loop runs even when one of them fails.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            ::setenv(names[i], keep[i].c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

}  // namespace
