#include "tests/device/fake_device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/http_exchange.h"
#include "device/tarn_exchange.h"
#include "support/log.h"

namespace qdxtest {

namespace {
// Every test program with these helpers logs into the run's log, which a test searches for
// credentials once all of them have run. Set before the first line is logged.
[[maybe_unused]] const bool g_bRunLog = [] {
#ifdef QDX_DEVICE_RUN_LOG
    setenv("QDXPB_LOG_FILE", QDX_DEVICE_RUN_LOG, 0);
#endif
    return true;
}();

using Clock = std::chrono::steady_clock;
// However slow the machine, a scripted step gives up after this long.
constexpr auto kStepLimit = std::chrono::seconds(20);

bool Readable(SOCKET s, int nMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{nMs / 1000, (nMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

size_t ContentLength(const std::string& head) {
    std::string upper = head;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const size_t k = upper.find("CONTENT-LENGTH:");
    return k == std::string::npos ? 0 : strtoul(head.c_str() + k + 15, nullptr, 10);
}
}  // namespace

int RecvSome(SOCKET s, char* p, int n, int nMs) {
    if (!Readable(s, nMs)) return 0;
    const int r = ::recv(s, p, n, 0);
    return r > 0 ? r : 0;
}

DeviceStep ReadRequest() {
    return {DeviceStep::kReadRequest, {}, 0, 0, 0};
}
DeviceStep ReadBytes(size_t n) {
    return {DeviceStep::kReadBytes, {}, 0, 0, n};
}
DeviceStep Send(std::string strBytes, size_t nPiece, int nPauseMs) {
    return {DeviceStep::kSend, std::move(strBytes), nPiece, nPauseMs, 0};
}
DeviceStep Pause(int nMs) {
    return {DeviceStep::kPause, {}, 0, nMs, 0};
}
DeviceStep Hold() {
    return {DeviceStep::kHold, {}, 0, 0, 0};
}

FakeDevice::FakeDevice() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 16);
    int len = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
}

FakeDevice::~FakeDevice() {
    Stop();
    closesocket(m_listener);
}

void FakeDevice::AddConnection(std::vector<DeviceStep> steps) {
    m_scripts.push_back(std::move(steps));
    std::lock_guard<std::mutex> g(m_lock);
    m_received.emplace_back();
    m_clientClosed.push_back(false);
}

void FakeDevice::Start() {
    m_thread = std::thread([this] { Run(); });
}

void FakeDevice::Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeDevice::Received(size_t i) const {
    std::lock_guard<std::mutex> g(m_lock);
    return i < m_received.size() ? m_received[i] : std::string();
}

bool FakeDevice::ClientClosed(size_t i) const {
    std::lock_guard<std::mutex> g(m_lock);
    return i < m_clientClosed.size() && m_clientClosed[i];
}

bool FakeDevice::WaitClientClosed(size_t i) const {
    for (int n = 0; n < 1000 && !ClientClosed(i); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ClientClosed(i);
}

void FakeDevice::Run() {
    while (!m_bStop) {
        if (!Readable(m_listener, 20)) continue;
        SOCKET s = ::accept(m_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET || s == 0) continue;
        const size_t n = m_nAccepted++;
        if (n >= m_scripts.size()) {
            ++m_nUnexpected;
            closesocket(s);
            continue;
        }
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        // Each connection on its own thread: a held connection must not keep the next one out.
        m_servers.emplace_back([this, s, n] {
            Serve(s, n);
            closesocket(s);
        });
    }
    for (std::thread& t : m_servers) t.join();
}

void FakeDevice::Serve(SOCKET s, size_t nIndex) {
    auto keep = [&](const char* p, int n) {
        std::lock_guard<std::mutex> g(m_lock);
        m_received[nIndex].append(p, static_cast<size_t>(n));
    };
    auto receive = [&](std::string* pIn, size_t nWant) {
        const auto tEnd = Clock::now() + kStepLimit;
        while (pIn->size() < nWant && Clock::now() < tEnd && !m_bStop) {
            if (!Readable(s, 20)) continue;
            char ab[4096];
            const int n = ::recv(s, ab, static_cast<int>(std::min(sizeof ab, nWant - pIn->size())), 0);
            if (n <= 0) return false;
            keep(ab, n);
            pIn->append(ab, static_cast<size_t>(n));
        }
        return pIn->size() >= nWant;
    };
    for (const DeviceStep& step : m_scripts[nIndex]) {
        switch (step.eKind) {
            case DeviceStep::kReadRequest: {
                std::string in;
                while (in.find("\r\n\r\n") == std::string::npos)
                    if (!receive(&in, in.size() + 1)) return;
                const size_t nHead = in.find("\r\n\r\n") + 4;
                if (!receive(&in, nHead + ContentLength(in.substr(0, nHead)))) return;
                break;
            }
            case DeviceStep::kReadBytes: {
                std::string in;
                receive(&in, step.nCount);
                break;
            }
            case DeviceStep::kSend: {
                const size_t nPiece = step.nPiece == 0 ? step.strBytes.size() : step.nPiece;
                for (size_t i = 0; i < step.strBytes.size(); i += nPiece) {
                    const size_t n = std::min(nPiece, step.strBytes.size() - i);
                    if (::send(s, step.strBytes.data() + i, static_cast<int>(n), 0) <= 0) return;
                    if (step.nPiece != 0 && step.nMs > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.nMs));
                }
                break;
            }
            case DeviceStep::kPause: std::this_thread::sleep_for(std::chrono::milliseconds(step.nMs)); break;
            case DeviceStep::kHold:
                while (!m_bStop) {
                    if (!Readable(s, 20)) continue;
                    char ab[4096];
                    const int n = ::recv(s, ab, sizeof ab, 0);
                    if (n <= 0) {
                        std::lock_guard<std::mutex> g(m_lock);
                        m_clientClosed[nIndex] = true;
                        return;
                    }
                    keep(ab, n);
                }
                return;
        }
    }
}

int TestReader::RequestAndRespondCmd(MediaDataHolder* pHolder, const char* szRequest, DWORD dwRequestLen,
                                     const BYTE* pBody, DWORD dwBodyLen, BYTE* pReply, DWORD* pdwReplyLen,
                                     WORD wSendTimeout, WORD wRecvTimeout, DWORD dwFlag) {
    if (m_eKind == kGet)
        return HttpRequestAndRespondCmd(pHolder, szRequest, dwRequestLen, pBody, dwBodyLen, pReply, pdwReplyLen,
                                        wSendTimeout, wRecvTimeout, dwFlag);
    return TarnRequestAndRespondCmd(*this, pHolder, szRequest, dwRequestLen, pBody, dwBodyLen, pReply, pdwReplyLen,
                                    wSendTimeout, wRecvTimeout, dwFlag);
}

int TestReader::DoCallback(DWORD dwKind, DWORD dwValue, DWORD dwExtra) {
    m_calls.push_back({dwKind, dwValue, dwExtra});
    return 1;
}

int TestReader::PeekMessage(DWORD* pdwMessage) {
    if (!m_bExitPosted) return 0;
    *pdwMessage = kReaderExitMessage;
    return 1;
}

LogCapture::LogCapture() {
    qdxlog::SetSink(&LogCapture::Sink, this);
}
LogCapture::~LogCapture() {
    qdxlog::SetSink(nullptr, nullptr);
}

void LogCapture::Sink(const char* szLine, void* pUser) {
    auto* self = static_cast<LogCapture*>(pUser);
    {
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_lines.emplace_back(szLine);
    }
    if (const char* szPath = std::getenv("QDXPB_LOG_FILE")) {
        if (FILE* f = std::fopen(szPath, "a")) {
            std::fputs(szLine, f);
            std::fclose(f);
        }
    }
}

bool LogCapture::Has(const std::string& strPart) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const std::string& l : m_lines)
        if (l.find(strPart) != std::string::npos) return true;
    return false;
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

}  // namespace qdxtest
