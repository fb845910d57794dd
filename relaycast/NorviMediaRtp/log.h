// Log lines of the session library. Inside Relaycast they go to the link layer's logger under the
// module name "NorviMediaRtp"; a line names a session by its handle and never holds a cookie, its
// decoded text or a key.
#pragma once

#include <atomic>
#include <cstdarg>

namespace relaycast::nmr {

enum class Level { kDebug = 2, kInfo = 4, kErr = 6 };

using LogSink = void (*)(Level level, const char* line);

// The sink receives whole formatted lines. Null restores the default (standard error).
void SetLogSink(LogSink sink);

[[gnu::format(printf, 2, 3)]] void Log(Level level, const char* format, ...);

// Logs only every nth call of the site that owns the counter.
class EveryNth {
  public:
    explicit EveryNth(unsigned n) : n_(n) {}
    bool Due() { return count_.fetch_add(1, std::memory_order_relaxed) % n_ == 0; }

  private:
    unsigned n_;
    std::atomic<unsigned> count_{0};
};

}  // namespace relaycast::nmr
