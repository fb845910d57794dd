// From NMR_Send on one client to the other client's data callback, through the test media server
// over loopback: one video unit at a time, the next sent when the last has arrived.
//   nmr_latency_bench [units] [bytes]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "relaycast/inc/NorviMediaRtp.h"
#include "tests/support/media_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// One per client, passed to the callbacks as the user pointer. The mutex guards the fields that
// the callbacks write and main waits on.
struct Receiver {
    std::mutex mutex;
    std::condition_variable arrived;
    uint16_t last = 0;
    bool connected = false;
    Clock::time_point at;
    // Only tested for null, to learn whether a unit has ever arrived; the bytes behind it are
    // never read.
    const char* data = nullptr;
};

// Serves both clients; user tells which one received the unit.
void OnData(int, void* user, const char* data, int, unsigned, unsigned, PlayLoadType,
            unsigned short sequence) {
    auto* r = static_cast<Receiver*>(user);
    // Read before the lock is taken, so that waiting for the mutex does not add to the measured
    // delay.
    auto now = Clock::now();
    std::lock_guard guard(r->mutex);
    r->last = sequence;
    r->at = now;
    r->data = data;
    r->arrived.notify_all();
}

// Every event wakes the waiter, but only a connect event sets the flag, so WaitConnected goes back
// to sleep after the others.
void OnEvent(int, void* user, _NMR_Event event, const char*) {
    auto* r = static_cast<Receiver*>(user);
    std::lock_guard guard(r->mutex);
    if (event == NMR_Event_NetConnect) r->connected = true;
    r->arrived.notify_all();
}

// Returns at once if the connect event came before the call, because the flag keeps it. False
// after ten seconds without one.
bool WaitConnected(Receiver& r) {
    std::unique_lock lock(r.mutex);
    return r.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return r.connected; });
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments, 2000 units of 1000 bytes are sent.
    int units = argc > 1 ? std::atoi(argv[1]) : 2000;
    size_t bytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1000;
    quentava::test::MediaServer server;
    if (!server.ok()) return 1;
    Receiver a, b;
    int ha = 0, hb = 0;
    // The conditions run in order and stop at the first failure: both clients are created before
    // either is waited for, and both must be registered before anything is sent.
    if (NMR_CreateWithCookieEx(&ha, server.Cookie("A").c_str(), &OnData, &OnEvent, &a) != 0 ||
        NMR_CreateWithCookieEx(&hb, server.Cookie("B").c_str(), &OnData, &OnEvent, &b) != 0 ||
        !WaitConnected(a) || !WaitConnected(b) || !server.Registered("A") ||
        !server.Registered("B")) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    // The receiving client asks for 1001, the same number that each NMR_Send below passes.
    NMR_SetReceiveState(hb, 1001, true);
    std::vector<char> unit(bytes, 'v');
    _StreamInfo info{};
    info.cStreamType = 1;
    info.fps = 25;
    // Warm-up: until a unit gets through (registration answers and the wanted set settle).
    for (int i = 0; i < 500; ++i) {
        NMR_Send(ha, unit.data(), static_cast<int>(unit.size()), 1001, 0, PLT_H264, &info);
        std::unique_lock lock(b.mutex);
        if (b.arrived.wait_for(lock, std::chrono::milliseconds(20), [&] { return b.data; })) break;
    }
    std::vector<double> micros;
    int lost = 0;
    for (int i = 0; i < units; ++i) {
        // Taken before the call, so the time spent inside NMR_Send is part of the figure.
        auto start = Clock::now();
        NMR_Send(ha, unit.data(), static_cast<int>(unit.size()), 1001, 0, PLT_H264, &info);
        std::unique_lock lock(b.mutex);
        uint16_t before = b.last;
        if (!b.arrived.wait_for(lock, std::chrono::milliseconds(500),
                                [&] { return b.last != before; })) {
            ++lost;
            continue;
        }
        // Uses the time noted in OnData, not the time this thread woke. A unit whose wait ran out
        // leaves no entry here, so the percentiles cover only the units that have one.
        micros.push_back(std::chrono::duration<double, std::micro>(b.at - start).count());
    }
    // Both clients go before a and b leave scope, since their callbacks hold pointers to them.
    NMR_Destory(ha);
    NMR_Destory(hb);
    // The percentile index below needs at least one entry: size() - 1 on an empty vector would
    // wrap round.
    if (micros.empty()) return 1;
    std::sort(micros.begin(), micros.end());
    // The index is rounded down: with 2000 entries, 0.5 gives 999 and 0.99 gives 1979, while max
    // is simply the last entry.
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    std::printf("units %zu of %d (%zu bytes), lost %d\n", micros.size(), units, bytes, lost);
    std::printf("NMR_Send to pOnData: median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
                at(0.5), at(0.9), at(0.99), micros.back());
    return 0;
}
