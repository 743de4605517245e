/*
 * Holds the registered session factory in an atomic, so one thread may set it while another reads
 * it.
 */
#include "filter/download_session.h"

#include <atomic>

namespace {
std::atomic<DownloadSessionFactory> g_pfnDownloadSessionFactory{nullptr};
}  // namespace

void SetDownloadSessionFactory(DownloadSessionFactory pfnFactory) {
    g_pfnDownloadSessionFactory = pfnFactory;
}

DownloadSessionFactory GetDownloadSessionFactory() {
    return g_pfnDownloadSessionFactory;
}
