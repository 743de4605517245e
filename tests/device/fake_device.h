// Test helpers of the device client: a scripted device on 127.0.0.1 (bound to port 0), a reader
// whose command exchange is one of the module's, a channel holder set up for a device, and a
// log capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_reader.h"
#include "device/media_data_holder.h"
#include "platform/winsock.h"

namespace qdxtest {

// One action of a scripted connection.
struct DeviceStep {
    enum Kind { kReadRequest, kReadBytes, kSend, kPause, kHold } eKind;
    std::string strBytes;  // kSend: the bytes; sent in pieces of nPiece (0: at once)
    size_t nPiece = 0;
    int nMs = 0;        // kPause: how long; kSend: pause between pieces
    size_t nCount = 0;  // kReadBytes: how many
};
// Reads one HTTP request: its head, and a body of its Content-Length.
DeviceStep ReadRequest();
// Reads exactly n bytes (or what comes before the client closes).
DeviceStep ReadBytes(size_t n);
DeviceStep Send(std::string strBytes, size_t nPiece = 0, int nPauseMs = 1);
DeviceStep Pause(int nMs);
// Keeps the connection open, capturing what the client sends, until the client closes it or
// the device stops. A script that ends without it closes the connection.
DeviceStep Hold();

// A device on loopback: the n-th accepted connection runs the n-th script. Connections beyond
// the scripts are counted as unexpected and closed at once.
class FakeDevice {
public:
    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    void AddConnection(std::vector<DeviceStep> steps);
    void Start();
    // Ends holding connections and the accept loop, and waits for the thread.
    void Stop();

    u_short Port() const { return m_port; }
    // What the client sent on connection i (all bytes read).
    std::string Received(size_t i) const;
    size_t Accepted() const { return m_nAccepted.load(); }
    size_t Unexpected() const { return m_nUnexpected.load(); }
    // Whether connection i was closed by the client while the device held it.
    bool ClientClosed(size_t i) const;
    // Waits (at most 10 s) until the client has closed held connection i.
    bool WaitClientClosed(size_t i) const;

private:
    void Run();
    void Serve(SOCKET s, size_t nIndex);

    SOCKET m_listener = 0;
    u_short m_port = 0;
    std::vector<std::vector<DeviceStep>> m_scripts;
    mutable std::mutex m_lock;
    std::vector<std::string> m_received;
    std::vector<bool> m_clientClosed;
    std::atomic<size_t> m_nAccepted{0};
    std::atomic<size_t> m_nUnexpected{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::vector<std::thread> m_servers;
};

// One receive of at most n bytes on s once it is readable within nMs; 0 when nothing came.
int RecvSome(SOCKET s, char* p, int n, int nMs);

// A reader whose slot 18 is the GET exchange (kind Get) or the Tarn exchange (kind Tarn), with
// a callback and an exit message a test can set.
class TestReader : public IDeviceReader {
public:
    enum Kind { kGet, kTarn };
    explicit TestReader(Kind eKind) : m_eKind(eKind) {}
    int RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen, const BYTE* pBody,
                             DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen, WORD wSendTimeout, WORD wRecvTimeout,
                             DWORD dwFlag) override;
    ReaderCallback GetCallback() override { return m_pfnCallback; }
    int DoCallback(DWORD dwKind, DWORD dwValue, DWORD dwExtra) override;
    int PeekMessage(DWORD* pdwMessage) override;
    int GetFailCode(BYTE, MediaDataHolder*) override { return m_nFailCode; }

    Kind m_eKind;
    ReaderCallback m_pfnCallback = nullptr;
    bool m_bExitPosted = false;
    int m_nFailCode = 0;
    std::vector<std::vector<DWORD>> m_calls;  // DoCallback arguments, in order
};

// A holder of the given kind with its records, set up to reach 127.0.0.1:port.
template <class Holder = MediaDataHolder>
inline std::unique_ptr<Holder> DeviceHolder(u_short port, const char* szUser = "admin",
                                            const char* szPassword = "s3cretPw") {
    auto p = std::make_unique<Holder>();
    p->Alloc();
    p->AllocVideoDataRec();
    p->AllocAudioDataRec();
    MediaDataRec& r = *p->m_pMediaDataRec;
    snprintf(r.szHost, sizeof r.szHost, "127.0.0.1");
    r.dwPort = port;
    r.dwChannel = 3;
    snprintf(r.szUserName, sizeof r.szUserName, "%s", szUser);
    snprintf(r.szPassword, sizeof r.szPassword, "%s", szPassword);
    return p;
}

// The credentials the tests use; a test greps the whole run's log for them.
inline constexpr char kTestPassword[] = "s3cretPw";
inline constexpr char kTestBasic[] = "YWRtaW46czNjcmV0UHc=";  // base64 of "admin:s3cretPw" (coreutils)

// Captures WriteLog lines while it lives, and appends each to the file QDXPB_LOG_FILE names
// (the run's log, which a test searches for credentials afterwards).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool Has(const std::string& strPart) const;
    std::vector<std::string> Lines() const;

private:
    static void Sink(const char* szLine, void* pUser);
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace qdxtest
