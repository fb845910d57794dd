// The session library's own share of the path, over the tests' in-process link: from the link
// handler's hand-over of a received video unit to the application's data callback (a queue and a
// thread wake-up), and the cost of NMR_Send down to the link.
//   nmr_session_bench [units]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "relaycast/NorviMediaRtp/manager.h"
#include "tests/relaycast/cookie_text.h"
#include "tests/relaycast/fake_link.h"
#include "tests/relaycast/session_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using relaycast::test::FakeLink;

// These callbacks take no user pointer, so the state shared with main is global. The mutex guards
// the three values below.
std::mutex g_mutex;
std::condition_variable g_arrived;
Clock::time_point g_at;
const char* g_data = nullptr;
// Counts the callbacks. A wait compares it with an earlier reading, so an arrival before the wait
// begins is still noticed.
int g_count = 0;

void OnData(int, const char* data, int, unsigned, unsigned, PlayLoadType, unsigned short) {
    // Read before locking, so that contention with main is not measured as delay.
    auto now = Clock::now();
    std::lock_guard guard(g_mutex);
    g_at = now;
    g_data = data;
    ++g_count;
    g_arrived.notify_all();
}

void OnEvent(int, _NMR_Event, const char*) {}

// Takes the vector by value and sorts its own copy. Indexes are rounded down: for 5000 times, p99
// is entry 4949.
void Report(const char* what, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
    std::printf("%s: median %.1f us, p90 %.1f us, p99 %.1f us (%zu units)\n", what, at(0.5),
                at(0.9), at(0.99), micros.size());
}

}  // namespace

int main(int argc, char** argv) {
    int units = argc > 1 ? std::atoi(argv[1]) : 5000;
    static const relaycast::nmr::LinkApi api = FakeLink::Api();
    FakeLink& link = FakeLink::Get();
    // An empty sink, so that the messages passed to it cost next to nothing and do not mix with
    // the figures.
    relaycast::nmr::SetLogSink([](const char*, int, relaycast::nmr::Level, const char*) {});
    relaycast::nmr::OrrinMediaManager manager(api, nullptr);
    relaycast::nmr::Callbacks callbacks;
    callbacks.onData = &OnData;
    callbacks.onEvent = &OnEvent;
    int handle = 0;
    // The cookie names one server, at port 7000; the link lookups below use the same port to find
    // the sockets that the manager opened.
    std::string cookie =
        relaycast::test::CookieFor(R"({"raknet":[{"ip":"127.0.0.1","port":7000}]})");
    if (manager.CreateWithCookie(&handle, cookie.c_str(), callbacks) != 0) return 1;
    HandleSocket* first = link.LinkTo(7000, false);
    link.Connect(first, "127.0.0.1:7000");
    HandleSocket* second = nullptr;
    // The second socket appears only some time after the first has connected, so the lookup is
    // repeated until it returns one. The pointer is kept by the assignment inside the condition.
    link.WaitUntil([&] { return (second = link.LinkTo(7000, true)) != nullptr; });
    // The server's packet goes in on the first socket; the video units below go in on the second.
    link.Deliver(first, relaycast::test::ServerPacket(1, "{}"), 0, 255, 0);

    std::vector<uint8_t> unit(1000, 'v');
    std::vector<double> receive;
    int copies = 0;
    for (int i = 0; i < units; ++i) {
        int before;
        {
            std::lock_guard guard(g_mutex);
            // Must be read before Deliver: the callback may run before this thread gets to the
            // wait, and the count would then already include the unit.
            before = g_count;
        }
        auto start = Clock::now();
        link.Deliver(second, unit, 1001, 105, static_cast<uint16_t>(i));
        // The address of the payload as the link handed it over, kept for comparison with the one
        // the callback saw.
        const void* handed = link.LastPayload();
        std::unique_lock lock(g_mutex);
        g_arrived.wait(lock, [&] { return g_count > before; });
        // Ends at the time noted in the callback, so waking this thread is not included.
        receive.push_back(std::chrono::duration<double, std::micro>(g_at - start).count());
        // Adds one when the callback saw another address than the link handed over, which means
        // the bytes were moved to another buffer on the way. The lock is still held here, so
        // g_data belongs to this unit.
        copies += g_data != handed;
    }
    Report("link hand-over to pOnData", receive);
    std::printf("units copied before the callback: %d of %d\n", copies, units);

    // Sending once the session is registered.
    link.WaitUntil([&] {
        // Sends a one-byte probe on each check until one shows up at the link, because a Send that
        // is made too early may not get there.
        _StreamInfo probe{};
        probe.cStreamType = 1;
        manager.Send(handle, "x", 1, 1001, 0, PLT_H264, &probe);
        for (const auto& u : link.Sent()) {
            if (u.ssrc == 1001) return true;
        }
        return false;
    });
    std::vector<double> send;
    _StreamInfo info{};
    info.cStreamType = 1;
    for (int i = 0; i < units; ++i) {
        // The link keeps a copy of what is sent, so it is emptied every 500 units to bound the
        // memory. At i = 0 this also drops the probes. It stands before the clock is read, so
        // clearing is not timed.
        if (i % 500 == 0) link.ClearSent();
        auto start = Clock::now();
        manager.Send(handle, reinterpret_cast<const char*>(unit.data()), 1000, 1001, 0, PLT_H264,
                     &info);
        // Only the call itself is timed; nothing waits for a receiver.
        send.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Report("NMR_Send down to the link (the in-process link copies the unit)", send);
    manager.Destroy(handle);
    return 0;
}
