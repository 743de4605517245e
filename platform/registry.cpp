// The registry key store: a tree in memory, mirrored to one text file.
//
// File format, one record a line, fields separated by one space and escaped (below):
//   qdxpb-registry 1
//   K <key path>                      e.g. K HKEY_CLASSES_ROOT\CLSID\{...}
//   V <value name> sz <text>          REG_SZ ending in its one NUL (the NUL is not written)
//   V <value name> dword <8 hex>      REG_DWORD of 4 bytes, as a number
//   V <value name> <type> <hex bytes> anything else, the type as a decimal number
// A V line belongs to the K line above it. Escaping: bytes other than letters, digits and
// ._-{}\:/()+,;=[]!$&'*~^@ are written %XX; an empty field is written "-" and a lone "-" as %2D.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

// One registry value. data holds the raw bytes as the caller passed them, so a REG_SZ includes its
// terminating NUL and a REG_DWORD is four bytes in the machine's own byte order.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// One node of the tree. The maps are keyed by the lower-cased name while name keeps the spelling
// of first creation, so lookups ignore case but the file and RegEnumKeyA show the original. A key
// owns its sub-keys through unique_ptr, so erasing one entry frees the whole branch below it.
struct Key {
    std::string name;
    std::map<std::string, Value> values;                  // by lower-case name
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by lower-case name
};

// The order is significant: PathOf indexes this array with the handle value minus 0x80000000, so
// it must match the HKEY_ constants in the header.
const char* const kHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// Folds only ASCII A-Z, independent of the locale, so the same name gives the same map key in
// every process; bytes above 127 stay as they are.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Cuts at both '\' and '/', and drops empty parts, so "\A\\B\" gives {A, B}. Null, "" and "\" give
// an empty list, which callers take to mean the key behind the handle itself.
std::vector<std::string> SplitPath(const char* sz) {
    std::vector<std::string> parts;
    std::string cur;
    // The loop runs on to the terminating NUL instead of stopping before it, so the last part is
    // pushed by the same branch as the others.
    for (const char* p = sz ? sz : "";; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (*p == '\0') break;
        } else {
            cur += *p;
        }
    }
    return parts;
}

// ---- escaping ----

bool Plain(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of its string, hence the extra test: without it a
    // zero byte would count as plain.
    return std::strchr("._-{}\\:/()+,;=[]!$&'*~^@", c) != nullptr && c != '\0';
}

// The result never contains a space or a line break and is never empty, which the loader relies on
// when it splits a line with >>. For example "My Key" becomes "My%20Key" and "100%" becomes
// "100%25".
std::string Escape(const std::string& s) {
    if (s.empty()) return "-";
    std::string r;
    // Iterating as unsigned char matters: a negative char would be widened to int and print more
    // than two hex digits.
    for (unsigned char c : s) {
        if (Plain(c)) {
            r += static_cast<char>(c);
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            r += b;
        }
    }
    return r == "-" ? "%2D" : r;
}

// Returns the digit's value 0..15, or -1 for any other character, which both decoders below take
// as malformed input.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of Escape: "%2D" gives "-", while a bare "-" gives the empty string. On false, *pOut
// may hold a partly decoded text, so callers drop it.
bool Unescape(const std::string& s, std::string* pOut) {
    pOut->clear();
    if (s == "-") return true;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *pOut += s[i];
            continue;
        }
        // Both digits must lie inside the string: in "%2D" i is 0 and i + 2 is 2, below the size
        // 3, while "%2" fails.
        if (i + 2 >= s.size()) return false;
        int h = Hex(s[i + 1]), l = Hex(s[i + 2]);
        if (h < 0 || l < 0) return false;
        *pOut += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

// Two lower-case digits a byte, so {0, 255} gives "00ff". Empty data becomes "-" to keep the field
// present on the line.
std::string HexBytes(const std::vector<BYTE>& d) {
    if (d.empty()) return "-";
    std::string r;
    char b[3];
    for (BYTE x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        r += b;
    }
    return r;
}

// The inverse of HexBytes; accepts either case. An odd number of digits or a non-hex character
// fails, and the bytes decoded so far may remain in *pOut.
bool ParseHexBytes(const std::string& s, std::vector<BYTE>* pOut) {
    pOut->clear();
    if (s == "-") return true;
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int h = Hex(s[i]), l = Hex(s[i + 1]);
        if (h < 0 || l < 0) return false;
        pOut->push_back(static_cast<BYTE>(h * 16 + l));
    }
    return true;
}

// ---- the store ----

struct FileStamp {
    bool bExists = false;
    long long mtimeNs = 0, size = 0, inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The tree, the open handles and the state of the backing file. The methods take no lock
// themselves; the functions outside hold m_mutex for the whole of their work. The mutex is not
// recursive, so a function holding it must not call another registry function.
class Store {
public:
    std::mutex m_mutex;
    Key m_root;
    // Handles map to paths and not to Key pointers, because Refresh may rebuild the whole tree at
    // any call. A handle therefore survives a reload, and simply finds nothing once its key is
    // gone.
    std::map<uintptr_t, std::vector<std::string>> m_open;  // open key → lower-case path
    // Counted up for each open and not reused after a close, so a closed handle does not come to
    // mean another key. Starting above zero keeps a null HKEY from being a valid handle.
    uintptr_t m_nextHandle = 0x1000;
    bool m_bMemory = false;
    // False forces the next Refresh to read the file again, even if path and stamp are unchanged.
    bool m_bLoaded = false;
    std::string m_fileOverride;
    std::string m_loadedPath;
    FileStamp m_stamp;

    Store() { Reset(); }

    // Leaves just the four empty hives, which must exist before Create can add anything. Pointers
    // to Keys obtained earlier dangle afterwards; m_open is kept.
    void Reset() {
        m_root.subkeys.clear();
        for (const char* h : kHives) {
            auto k = std::make_unique<Key>();
            k->name = h;
            m_root.subkeys[Lower(h)] = std::move(k);
        }
    }

    // Worked out afresh at each call, so a change of the environment takes effect at the next one.
    // A variable that is set but empty counts as unset.
    std::string FilePath() const {
        if (!m_fileOverride.empty()) return m_fileOverride;
        const char* env = std::getenv("QDXPB_REGISTRY");
        if (env && *env) return env;
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && *xdg) return std::string(xdg) + "/qdxpb/registry";
        const char* home = std::getenv("HOME");
        return std::string(home && *home ? home : "/tmp") + "/.config/qdxpb/registry";
    }

    // A file that stat cannot reach yields the default stamp with bExists false, so its appearing
    // or vanishing also counts as a change.
    static FileStamp Stamp(const std::string& path) {
        FileStamp s;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return s;
        s.bExists = true;
        s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        s.size = st.st_size;
        s.inode = static_cast<long long>(st.st_ino);
        return s;
    }

    // Brings the tree up to date with the file before a call works on it.
    void Refresh() {
        if (m_bMemory) return;
        std::string path = FilePath();
        FileStamp now = Stamp(path);
        // Unchanged path and stamp mean the tree in memory still matches the file, which spares
        // parsing it at every call.
        if (m_bLoaded && path == m_loadedPath && now == m_stamp) return;
        Reset();
        m_loadedPath = path;
        // The stamp is the one taken before reading. If another process replaces the file between
        // stat and Load, the next call sees a different stamp and reads again.
        m_stamp = now;
        m_bLoaded = true;
        if (now.bExists) Load(path);
    }

    // Adds the file's records to a tree that Refresh has just reset. A damaged value line is
    // skipped by itself and the reading goes on with the next line.
    void Load(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        std::istringstream in(text);
        std::string line;
        // The key that following V lines belong to. It becomes null after a K line that cannot be
        // decoded or does not start at a known hive, so the values below such a line are dropped
        // and not attached to the previous key.
        Key* cur = nullptr;
        bool header = false;
        while (std::getline(in, line)) {
            if (!header) {
                header = line == "qdxpb-registry 1";
                if (!header) return;  // not a store we wrote: start empty rather than guess
                continue;
            }
            std::istringstream ls(line);
            std::string tag, a, b, c;
            ls >> tag >> a;
            if (tag == "K") {
                std::string p;
                // Create makes missing parents too, so a K line does not depend on its parent
                // having its own line before it.
                cur = Unescape(a, &p) ? Create(SplitPath(p.c_str()), nullptr) : nullptr;
            } else if (tag == "V" && cur) {
                ls >> b >> c;
                Value v;
                if (!Unescape(a, &v.name)) continue;
                if (b == "sz") {
                    std::string t;
                    if (!Unescape(c, &t)) continue;
                    v.type = REG_SZ;
                    // The file leaves out the terminating NUL, so it is put back here: "sz abc"
                    // gives the four bytes a, b, c, 0.
                    v.data.assign(t.begin(), t.end());
                    v.data.push_back(0);
                } else if (b == "dword") {
                    char* end = nullptr;
                    unsigned long x = std::strtoul(c.c_str(), &end, 16);
                    // *end must be the terminator, meaning the whole field was read as a number;
                    // "12xy" is rejected.
                    if (c.empty() || *end) continue;
                    v.type = REG_DWORD;
                    DWORD d = static_cast<DWORD>(x);
                    // Copied in native byte order, as Write reads it, so the file holds the number
                    // and not its byte layout.
                    v.data.resize(4);
                    std::memcpy(v.data.data(), &d, 4);
                } else {
                    char* end = nullptr;
                    unsigned long t = std::strtoul(b.c_str(), &end, 10);
                    if (b.empty() || *end || !ParseHexBytes(c, &v.data)) continue;
                    v.type = static_cast<DWORD>(t);
                }
                cur->values[Lower(v.name)] = std::move(v);
            }
        }
    }

    // Emits a key, then its values, then its sub-keys. The values must come before the recursion:
    // Load attaches V lines to the latest K line, so values written after a sub-key would land in
    // that sub-key.
    static void Write(const Key& k, const std::string& path, std::string* pOut) {
        *pOut += "K " + Escape(path) + "\n";
        for (const auto& [lower, v] : k.values) {
            *pOut += "V " + Escape(v.name) + " ";
            // The short form is used only if Load can rebuild the same bytes: exactly one NUL, at
            // the end. A REG_SZ of no bytes becomes "1 -", and the bytes "a\0b\0" become "1
            // 61006200".
            bool sz = v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
                      std::memchr(v.data.data(), 0, v.data.size() - 1) == nullptr;
            if (sz) {
                *pOut += "sz " + Escape(std::string(v.data.begin(), v.data.end() - 1));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                // Goes through a DWORD, since the byte vector's storage is not to be read as an
                // integer directly. The value 255 is written as "dword 000000ff".
                DWORD d;
                std::memcpy(&d, v.data.data(), 4);
                char b[16];
                std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(d));
                *pOut += std::string("dword ") + b;
            } else {
                *pOut += std::to_string(v.type) + " " + HexBytes(v.data);
            }
            *pOut += "\n";
        }
        for (const auto& [lower, sub] : k.subkeys) Write(*sub, path + "\\" + sub->name, pOut);
    }

    // Creates each directory above the file: for "/a/b/registry" it makes "/a" and then "/a/b".
    // Starting at index 1 skips the leading slash, and a directory already there is no error.
    static bool MakeParentDirs(const std::string& path) {
        for (size_t i = 1; i < path.size(); ++i) {
            if (path[i] != '/') continue;
            std::string d = path.substr(0, i);
            if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        return true;
    }

    // Writes the whole tree to a temporary file beside the store, then renames it into place,
    // so a reader or a crash sees the old store or the new one, never half of one.
    LSTATUS Persist() {
        if (m_bMemory) return ERROR_SUCCESS;
        std::string text = "qdxpb-registry 1\n";
        for (const auto& [lower, hive] : m_root.subkeys) Write(*hive, hive->name, &text);
        std::string path = FilePath();
        if (!MakeParentDirs(path)) return static_cast<LSTATUS>(ERROR_CANTWRITE);
        // Being in the same directory keeps the rename within one file system, which it needs to
        // be atomic. The process id separates the temporary files of different processes; within
        // one process the mutex does so.
        std::string tmp = path + ".tmp." + std::to_string(::getpid());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return static_cast<LSTATUS>(ERROR_CANTWRITE);
        // The mode given to open applies only to a newly created file, so a temporary file left
        // over from before gets its permissions set here.
        bool ok = ::fchmod(fd, 0600) == 0;
        size_t done = 0;
        // write may take fewer bytes than asked, so done advances by what it took. An interrupted
        // call is repeated; a result of 0 counts as failure and so cannot loop for ever.
        while (ok && done < text.size()) {
            ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += static_cast<size_t>(w);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the new
        // name on a file with missing contents.
        ok = ok && ::fsync(fd) == 0;
        // close stands on the left of && so that it runs even after an earlier failure, and its
        // own error still counts.
        ok = (::close(fd) == 0) && ok;
        if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return static_cast<LSTATUS>(ERROR_CANTWRITE);
        }
        m_loadedPath = path;
        // Records the stamp of the file just written, so the next Refresh does not reload our own
        // change.
        m_stamp = Stamp(path);
        return ERROR_SUCCESS;
    }

    // Walks down from the root by lower-cased parts and returns null at the first missing one. An
    // empty path gives the root above the hives. The pointer is valid only until that key is
    // erased or the tree is reset.
    Key* Find(const std::vector<std::string>& path) {
        Key* k = &m_root;
        for (const auto& seg : path) {
            auto it = k->subkeys.find(Lower(seg));
            if (it == k->subkeys.end()) return nullptr;
            k = it->second.get();
        }
        return k;
    }

    // Creates the missing keys along path below the root; *pbCreated tells whether the last was new.
    Key* Create(const std::vector<std::string>& path, bool* pbCreated) {
        // The first part must be one of the existing hives, so no new key can appear beside them.
        // The test precedes the loop, so a refused path leaves the tree unchanged.
        if (path.empty() || !m_root.subkeys.count(Lower(path[0]))) return nullptr;
        Key* k = &m_root;
        bool created = false;
        for (const auto& seg : path) {
            // operator[] inserts a null pointer for a missing part, which is filled straight away.
            // An existing key keeps its spelling even if seg is written in another case.
            auto& slot = k->subkeys[Lower(seg)];
            // Overwritten at each part, so the final value speaks of the last one only. That is
            // enough for the caller: if the last key existed, its parents did too and nothing was
            // added.
            created = !slot;
            if (!slot) {
                slot = std::make_unique<Key>();
                slot->name = seg;
            }
            k = slot.get();
        }
        if (pbCreated) *pbCreated = created;
        return k;
    }

    // The lower-case path of a key handle, or false for an unknown handle.
    bool PathOf(HKEY h, std::vector<std::string>* pPath) {
        uintptr_t v = reinterpret_cast<uintptr_t>(h);
        // The four predefined handles are recognised by value and need no entry in m_open;
        // 0x80000002 gives index 2, HKEY_LOCAL_MACHINE.
        if (v >= 0x80000000u && v <= 0x80000003u) {
            *pPath = {Lower(kHives[v - 0x80000000u])};
            return true;
        }
        auto it = m_open.find(v);
        if (it == m_open.end()) return false;
        *pPath = it->second;
        return true;
    }

    // Gives out a new handle at each call, even for a key already open, so two opens need two
    // closes. It does not check that the path exists; callers do that first.
    HKEY Open(const std::vector<std::string>& path) {
        uintptr_t v = m_nextHandle++;
        std::vector<std::string> lower;
        for (const auto& s : path) lower.push_back(Lower(s));
        m_open[v] = lower;
        return reinterpret_cast<HKEY>(v);
    }
};

Store& TheStore() {
    static Store* s = new Store();  // lives to the end of the process; keys may close late
    return *s;
}

// Resolves hKey + sub-key to a full path; ERROR_INVALID_HANDLE for an unknown key handle.
LSTATUS Resolve(Store& st, HKEY hKey, LPCSTR lpSubKey, std::vector<std::string>* pPath) {
    if (!st.PathOf(hKey, pPath)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    for (auto& s : SplitPath(lpSubKey)) pPath->push_back(s);
    return ERROR_SUCCESS;
}

// With the store's lock held: reloads, resolves hKey + sub-key and finds that key;
// lMissing is what a key that no longer exists answers.
LSTATUS FindKey(Store& st, HKEY hKey, LPCSTR lpSubKey, LSTATUS lMissing, std::vector<std::string>* pPath, Key** ppKey) {
    st.Refresh();
    if (LSTATUS rc = Resolve(st, hKey, lpSubKey, pPath)) return rc;
    *ppKey = st.Find(*pPath);
    return *ppKey ? ERROR_SUCCESS : lMissing;
}

}  // namespace

namespace platform {
void SetRegistryFile(const char* szPath) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    st.m_fileOverride = szPath ? szPath : "";
    // Forces a read even if the path is the same. Open handles stay in the table and apply to the
    // keys of the new file.
    st.m_bLoaded = false;
}

std::string GetRegistryFile() {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    // Tells the path the store would use, also in memory mode, where nothing is read from it.
    return st.FilePath();
}

void UseMemoryRegistry(bool bMemory) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    st.m_bMemory = bMemory;
    st.m_bLoaded = false;
    // Both directions start from empty hives; when switching back, the next Refresh loads the
    // file. Handles stay known, but a key they named may no longer exist.
    st.Reset();
}
}  // namespace platform

// Opens the key, creating it and any missing parents. The file is written only if something was
// created, and *phkResult is set only on success.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (!phkResult) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    st.Refresh();
    std::vector<std::string> path;
    if (LSTATUS rc = Resolve(st, hKey, lpSubKey, &path)) return rc;
    if (!st.Find(std::vector<std::string>(path.begin(), path.begin() + 1)))
        return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Without this test Create would silently bring back a deleted base key, since it makes every
    // missing part of the path, including those behind hKey.
    if (std::vector<std::string> base; st.PathOf(hKey, &base) && !st.Find(base))
        return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    bool created = false;
    if (!st.Create(path, &created)) return static_cast<LSTATUS>(ERROR_BADKEY);
    if (created) {
        if (LSTATUS rc = st.Persist()) return rc;
    }
    *phkResult = st.Open(path);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    st.Refresh();
    std::vector<std::string> path;
    if (LSTATUS rc = Resolve(st, hKey, lpSubKey, &path)) return rc;
    // Only existence is checked; the handle refers to the path, so if the key is deleted and
    // created again later, it works on the new key.
    if (!st.Find(path)) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    *phkResult = st.Open(path);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    uintptr_t v = reinterpret_cast<uintptr_t>(hKey);
    // The predefined handles are not in m_open, so closing one succeeds and has no effect.
    if (v >= 0x80000000u && v <= 0x80000003u) return ERROR_SUCCESS;
    // Needs no Refresh, since only the handle table is involved: a handle whose key was deleted
    // still closes normally. A second close finds no entry and fails.
    return st.m_open.erase(v) ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

namespace {
// Shared by both delete calls; bTree allows sub-keys and an empty lpSubKey. Handles to deleted
// keys stay in m_open, and their next use finds the key missing.
LSTATUS DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool bTree) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    std::vector<std::string> path;
    Key* k = nullptr;
    if (LSTATUS rc = FindKey(st, hKey, lpSubKey, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND), &path, &k)) return rc;
    // Tested on the split path, so "\" counts as empty just as null does.
    bool bSelf = SplitPath(lpSubKey).empty();
    if (!bTree && bSelf) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    if (!bTree && !k->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    if (bSelf || path.size() == 1) {
        // The key itself (or a hive) stays; everything in it goes.
        k->subkeys.clear();
        k->values.clear();
    } else {
        // The path was found a moment ago under the same lock and has at least two parts here, so
        // the parent exists.
        Key* parent = st.Find(std::vector<std::string>(path.begin(), path.end() - 1));
        parent->subkeys.erase(Lower(path.back()));
    }
    return st.Persist();
}
}  // namespace

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return DeleteKey(hKey, lpSubKey, false);
}
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    return DeleteKey(hKey, lpSubKey, true);
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    std::vector<std::string> path;
    Key* k = nullptr;
    if (LSTATUS rc = FindKey(st, hKey, nullptr, static_cast<LSTATUS>(ERROR_KEY_DELETED), &path, &k)) return rc;
    if (dwIndex >= k->subkeys.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
    auto it = k->subkeys.begin();
    // The index counts in the order of the lower-cased names and is worked out anew at each call.
    // Deleting a sub-key moves the later ones down by one, so a loop that deletes as it goes
    // should keep asking for index 0.
    std::advance(it, dwIndex);
    const std::string& name = it->second->name;
    // cchName includes the NUL: a name of 3 characters needs a buffer of 4. The required size is
    // not reported.
    if (!lpName || cchName < name.size() + 1) return static_cast<LSTATUS>(ERROR_MORE_DATA);
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Null data with a length of 0 is allowed and stores an empty value.
    if (!lpData && cbData) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    std::vector<std::string> path;
    Key* k = nullptr;
    if (LSTATUS rc = FindKey(st, hKey, nullptr, static_cast<LSTATUS>(ERROR_KEY_DELETED), &path, &k)) return rc;
    Value v;
    v.name = lpValueName ? lpValueName : "";
    v.type = dwType;
    if (cbData) v.data.assign(lpData, lpData + cbData);
    // Replaces an existing value of that name in any case, with its type and the spelling of its
    // name.
    k->values[Lower(v.name)] = std::move(v);
    return st.Persist();
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    std::vector<std::string> path;
    Key* k = nullptr;
    if (LSTATUS rc = FindKey(st, hKey, nullptr, static_cast<LSTATUS>(ERROR_KEY_DELETED), &path, &k)) return rc;
    auto it = k->values.find(Lower(lpValueName ? lpValueName : ""));
    if (it == k->values.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    const Value& v = it->second;
    // Set before the size checks, so the type is reported even when the call ends in
    // ERROR_MORE_DATA.
    if (lpType) *lpType = v.type;
    DWORD size = static_cast<DWORD>(v.data.size());
    // With no size pointer, lpData is null too by the check at the top, so this call asks only for
    // the type or whether the value exists.
    if (!lpcbData) return ERROR_SUCCESS;
    if (!lpData) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // On input *lpcbData is the buffer's capacity, on output the value's size. With 4 given and 10
    // stored, nothing is copied and 10 is returned.
    if (*lpcbData < size) {
        *lpcbData = size;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (size) std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.m_mutex);
    std::vector<std::string> path;
    Key* k = nullptr;
    if (LSTATUS rc = FindKey(st, hKey, nullptr, static_cast<LSTATUS>(ERROR_KEY_DELETED), &path, &k)) return rc;
    // erase returns the number removed, so a missing value is reported without rewriting the file.
    if (!k->values.erase(Lower(lpValueName ? lpValueName : ""))) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    return st.Persist();
}
