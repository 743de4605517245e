// A download's files as they grow: media, index and group files on disk, written frame by frame
// with the record writer as the download thread writes them, and a publisher of the counts the
// playback-load thread reads (what the download thread publishes), raised after each frame or
// when the test says so.
#pragma once

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "download/playback_loader.h"
#include "platform/files.h"
#include "record/file_names.h"
#include "record/record_frame.h"
#include "record/record_writer.h"

namespace dltest {

// What the download thread publishes, set by the test.
class FakeProgress final : public IDownloadProgress {
public:
    const char* GroupPathReady() const override { return pGroupPath.load(std::memory_order_acquire); }
    DWORD FirstIndex() const override { return dwFirst.load(std::memory_order_acquire); }
    DWORD LastIndex() const override { return dwLast.load(std::memory_order_acquire); }
    DWORD IndexCount() const override { return dwCount.load(std::memory_order_acquire); }
    DWORD ReadLimit() const override { return dwLimit.load(std::memory_order_acquire); }
    DWORD SharedPercent() const override { return dwPercent.load(std::memory_order_acquire); }
    bool DownloadEnded() const override { return bEnded.load(std::memory_order_acquire); }
    SYSTEMTIME TotalTime() const override { return stTotal; }

    // The frames recorded so far, in the order the download thread publishes them.
    void Publish(DWORD dwFrames, const char* szGroupPath) {
        dwLast.store(dwFrames, std::memory_order_release);
        dwCount.store(dwFrames, std::memory_order_release);
        dwLimit.store(dwFrames, std::memory_order_release);
        dwPercent.store(dwFrames % 100, std::memory_order_release);
        if (dwFrames >= 1) {
            dwFirst.store(1, std::memory_order_release);
            pGroupPath.store(szGroupPath, std::memory_order_release);
        }
    }

    std::atomic<const char*> pGroupPath{nullptr};
    std::atomic<DWORD> dwFirst{0}, dwLast{0}, dwCount{0}, dwLimit{0}, dwPercent{0};
    std::atomic<bool> bEnded{false};
    SYSTEMTIME stTotal{0, 0, 0, 0, 0, 0, 4, 0};
};

// One frame as written, to compare what the pins receive with.
struct WrittenFrame {
    bool bVideo = true;
    bool bKey = false;
    DWORD dwStamp = 0;
    std::vector<BYTE> payload;
};

class GrowingDownload {
public:
    // bStreamFormat: 0 MPEG-4, 1 JPEG, 2 H.264 (the reader's); the sound is 8-bit PCM.
    GrowingDownload(const std::filesystem::path& dir, const std::string& strName, BYTE bStreamFormat = 2) : m_dir(dir) {
        std::filesystem::create_directories(dir);
        m_strFirst = (dir / strName).string();
        GetRecordBaseName(m_strFirst.c_str(), m_szBase, sizeof m_szBase);
        MakeGroupFileName(m_strFirst.c_str(), m_szGroup, sizeof m_szGroup);
        m_hGroup = Create(m_szGroup);
        OpenSegment();
        m_frame.nDeviceFamily = 2;
        std::strcpy(m_frame.szHost, "192.168.1.10");
        std::strcpy(m_frame.szUserName, "admin");
        std::strcpy(m_frame.szChannelTitle, "CH1.Title=Gate\n");
        m_frame.bStreamMode = 1;
        m_frame.bStreamFormat = bStreamFormat;
        m_frame.bAudioCodec = 7;
        m_frame.pState = &m_state;
        m_state.bRecording = 1;
    }
    ~GrowingDownload() {
        for (HANDLE h : m_handles) CloseHandle(h);
    }
    GrowingDownload(const GrowingDownload&) = delete;
    GrowingDownload& operator=(const GrowingDownload&) = delete;

    // A picture of dwLen bytes, numbered into its bytes; a key frame when bKey (JPEG: every one
    // is recorded with kind 0 whatever bKey says). Published at once unless bPublish is false.
    void Video(bool bKey, DWORD dwLen = 300, bool bPublish = true) {
        m_dwStamp += 40;
        WrittenFrame f{true, bKey, m_dwStamp, Payload(dwLen)};
        m_frame.bFrameStream = 1;
        m_frame.bFrameType = bKey ? 1 : 2;
        m_frame.pImageFrame = f.payload.data();
        m_frame.dwImageStrmLen = dwLen;
        m_frame.dwImageCurrTimeStamp = m_dwStamp;
        m_frame.dwImageTimeStampItva = 40;
        m_frame.wFrameWidth = 176;
        m_frame.wFrameHeight = 144;
        Write(std::move(f), bPublish);
    }
    void Audio(DWORD dwLen = 100, bool bPublish = true) {
        WrittenFrame f{false, false, m_dwStamp + 5, Payload(dwLen)};
        m_frame.bFrameStream = 0;
        m_frame.pAudioFrame = f.payload.data();
        m_frame.dwAudioStrmLen = dwLen;
        m_frame.dwAudioCurrTimeStamp = m_dwStamp + 5;
        Write(std::move(f), bPublish);
    }
    // The next stamp jumps by dwMs more (a gap in the recording).
    void Gap(DWORD dwMs) { m_dwStamp += dwMs; }
    // The current media file finished, the next begun (the download thread's switch).
    void NextFile() {
        EndRecord(m_hMedia, nullptr, &m_frame);
        NextRecordFile(m_hGroup, &m_state);
        m_state.bRecording = 1;
        OpenSegment();
    }
    // The download's end: the files finished, then the end published.
    void End() {
        EndRecord(m_hMedia, m_hGroup, &m_frame);
        m_progress.bEnded.store(true, std::memory_order_release);
    }
    void Publish() { m_progress.Publish(static_cast<DWORD>(m_written.size()), m_szGroup); }

    FakeProgress& Progress() { return m_progress; }
    const std::vector<WrittenFrame>& Written() const { return m_written; }
    const std::string& FirstMediaPath() const { return m_strFirst; }
    const char* GroupPath() const { return m_szGroup; }
    std::string MediaPath(unsigned n) const {
        char sz[MAX_PATH];
        MakeSegmentMediaName(m_szBase, n, sz, sizeof sz);
        return n == 0 ? m_strFirst : std::string(sz);
    }

private:
    static HANDLE Create(const char* szPath) {
        HANDLE h = CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        return h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    void OpenSegment() {
        const unsigned n = m_nSegment++;
        char szIndex[MAX_PATH];
        MakeSegmentIndexName(m_szBase, n, szIndex, sizeof szIndex);
        m_hMedia = Create(MediaPath(n).c_str());
        m_hIndex = Create(szIndex);
        m_handles.insert(m_handles.end(), {m_hMedia, m_hIndex});
        if (n == 0) m_handles.push_back(m_hGroup);
    }
    std::vector<BYTE> Payload(DWORD dwLen) const {
        std::vector<BYTE> b(dwLen);
        const size_t n = m_written.size() + 1;
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(n * 7 + i);
        return b;
    }
    void Write(WrittenFrame&& f, bool bPublish) {
        Record(MediaPath(m_nSegment - 1).c_str(), m_hMedia, m_hIndex, m_hGroup, &m_frame);
        m_written.push_back(std::move(f));
        if (bPublish) Publish();
    }

    std::filesystem::path m_dir;
    std::string m_strFirst;
    char m_szBase[MAX_PATH] = {};
    char m_szGroup[MAX_PATH] = {};
    HANDLE m_hGroup = nullptr, m_hMedia = nullptr, m_hIndex = nullptr;
    std::vector<HANDLE> m_handles;
    unsigned m_nSegment = 0;
    DWORD m_dwStamp = 1000;
    QDX_RECORD_FRAME m_frame{};
    QDX_RECORD_STATE m_state{};
    std::vector<WrittenFrame> m_written;
    FakeProgress m_progress;
};

}  // namespace dltest
