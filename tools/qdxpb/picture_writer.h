// Writes the pictures of a play as PNG files while the play goes on: the streaming threads hand
// each picture over and a few writer threads compress and write them. The queue is bounded, so
// a play of any length holds only a handful of pictures; a streaming thread that finds it full
// waits for a writer (the play then runs at the writers' pace).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/qdxpb/picture_png.h"

namespace qdxpb_tool {

class PictureWriter {
public:
    explicit PictureWriter(size_t threads = DefaultThreads(), size_t queueLimit = 0);
    ~PictureWriter();  // finishes what is queued
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;

    // Queues a picture for path; waits while the queue is full. After a failed write the
    // picture is dropped (the first error stays in Finish).
    void Write(std::string path, RgbPicture&& picture);
    // Writes what is queued and stops the threads. False with the first error.
    bool Finish(std::string* error);

    size_t Written() const;
    // Most pictures queued at once so far.
    size_t MostQueued() const;

    static size_t DefaultThreads();

private:
    struct Job {
        std::string path;
        RgbPicture picture;
    };
    void Work();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    size_t m_limit;
    size_t m_busy = 0;
    size_t m_written = 0;
    size_t m_mostQueued = 0;
    bool m_stopping = false;
    std::string m_error;
    std::vector<std::thread> m_threads;
};

}  // namespace qdxpb_tool
