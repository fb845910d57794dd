// The link layer's log lines: the logger with this file's name and line, no module name.
#pragma once

#include <atomic>

#include "relaycast/util/log.h"

// One more occurrence of something logged only on every nth: true on the nth, 2nth, ... (the
// counter may be shared by several threads).
inline bool EveryNth(std::atomic<unsigned>& counter, unsigned n) {
    return (counter.fetch_add(1) + 1) % n == 0;
}

#define LINK_LOG(level, ...) \
    DPrintLog::instance()->Log(__FILE__, __LINE__, nullptr, (level), __VA_ARGS__)
#define LINK_DEBUG(...) LINK_LOG(DPrintLog::kDebug, __VA_ARGS__)
#define LINK_INFO(...) LINK_LOG(DPrintLog::kInfo, __VA_ARGS__)
#define LINK_ERR(...) LINK_LOG(DPrintLog::kErr, __VA_ARGS__)
