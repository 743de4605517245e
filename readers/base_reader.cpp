/*
 * Destroys a reader's configuration before its holder; tracing does nothing.
 */
#include "readers/base_reader.h"

BaseReader::~BaseReader() {
    m_pConfig.reset();
    m_pHolder.reset();
}

int BaseReader::TraceLog(const char*, ...) {
    return 1;
}
