/*
 * Runs a bounded queue between the threads that deliver pictures and the threads that compress
 * them. One mutex guards the queue, counters, error and stop flag. One condition variable serves
 * producers, workers and Finish, which wait for different things, hence notify_all.
 */
#include "tools/qdxpb/picture_writer.h"

#include <algorithm>
#include <utility>

namespace qdxpb_tool {

size_t PictureWriter::DefaultThreads() {
    // PNG compression costs more than decoding a picture: a few writers keep pace with a pin.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // One core gives 1 thread, six give 3, sixteen give 4.
    return std::clamp<size_t>(cores / 2, 1, 4);
}

PictureWriter::PictureWriter(size_t threads, size_t queueLimit)
    : m_limit(queueLimit != 0 ? queueLimit : 2 * std::max<size_t>(threads, 1)) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) m_threads.emplace_back([this] { Work(); });
}

// The error is lost here, so a caller that wants it calls Finish first; a second Finish does no
// harm.
PictureWriter::~PictureWriter() {
    std::string ignored;
    Finish(&ignored);
}

void PictureWriter::Write(std::string path, RgbPicture&& picture) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_queue.size() < m_limit || m_stopping; });
    if (m_stopping || !m_error.empty()) return;
    m_queue.push_back({std::move(path), std::move(picture)});
    m_mostQueued = std::max(m_mostQueued, m_queue.size());
    m_changed.notify_all();
}

void PictureWriter::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        // Stopping alone does not end a worker; the queue must be empty too.
        if (m_queue.empty()) return;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // Counted before unlocking, so Finish cannot mistake a picture in work for a finished one.
        ++m_busy;
        m_changed.notify_all();
        lock.unlock();
        std::string error;
        const bool ok = WritePng(job.path, job.picture, &error);
        job.picture = RgbPicture();  // freed before the next one is taken
        lock.lock();
        --m_busy;
        if (ok)
            ++m_written;
        else if (m_error.empty())
            m_error = error;
        m_changed.notify_all();
    }
}

bool PictureWriter::Finish(std::string* error) {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
        m_stopping = true;
        m_changed.notify_all();
    }
    // Joined without the lock, which workers need to leave their wait.
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(m_lock);
    *error = m_error;
    return m_error.empty();
}

size_t PictureWriter::Written() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_written;
}

size_t PictureWriter::MostQueued() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mostQueued;
}

}  // namespace qdxpb_tool
