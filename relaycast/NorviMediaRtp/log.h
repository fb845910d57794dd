// Log lines of the session library. Inside Relaycast they go to the link layer's logger under the
// module name "NorviMediaRtp", each headed by the source file and line that wrote it; a line names
// a session by its handle and never holds a cookie, its decoded text or a key.
#pragma once

#include <atomic>
#include <cstdarg>

namespace relaycast::nmr {

enum class Level { kDebug = 2, kInfo = 4, kErr = 6 };

// The sink receives whole formatted messages with the place that wrote them.
using LogSink = void (*)(const char* file, int line, Level level, const char* text);

// Null restores the default (standard error).
void SetLogSink(LogSink sink);

// Messages are formatted whole (the link logger cuts its lines at 4,092 characters, not this).
[[gnu::format(printf, 4, 5)]] void LogAt(const char* file, int line, Level level,
                                         const char* format, ...);

// Logs only every nth call of the site that owns the counter: the nth, the 2nth, and so on.
class EveryNth {
  public:
    explicit EveryNth(unsigned n) : n_(n) {}
    bool Due() { return (count_.fetch_add(1, std::memory_order_relaxed) + 1) % n_ == 0; }

  private:
    unsigned n_;
    std::atomic<unsigned> count_{0};
};

}  // namespace relaycast::nmr

// One log line, located where it is written.
#define NMR_LOG(level, ...) ::relaycast::nmr::LogAt(__FILE__, __LINE__, level, __VA_ARGS__)
