// Link figures on loopback: the time from SendToServer to the far end's data handler, and the rate
// of 30 KB units that one link carries. Prints one line per figure.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/relaycast/link_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quentava::test::FreeUdpPort;

// Totals since the start of the program, never reset, so each measurement works with differences.
// The handler updates them under the mutex and signals arrived.
struct Far {
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t units = 0;
    uint64_t bytes = 0;
};
Far g_far;
// Owns the accepted sockets until the program ends. Pointers rather than objects are stored, so an
// address given to the link stays valid when the vector grows.
std::vector<std::unique_ptr<HandleSocket>> g_clients;

// The link asks here for the socket object of a new connection; each connection gets one of its
// own.
void OnConn(HandleSocket*, HandleSocket** accepted, const char*) {
    g_clients.push_back(std::make_unique<HandleSocket>());
    *accepted = g_clients.back().get();
}

void OnData(HandleSocket*, const char*, int length, int, long, char, unsigned short, const char*) {
    std::lock_guard lock(g_far.mutex);
    ++g_far.units;
    g_far.bytes += static_cast<uint64_t>(length);
    g_far.arrived.notify_all();
}

// The count is an absolute total, not a number of further units: with 2000 arrived,
// WaitUnits(2001) waits for one more and WaitUnits(2000) returns at once. False means the timeout
// ran out first.
bool WaitUnits(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_far.mutex);
    return g_far.arrived.wait_for(lock, timeout, [&] { return g_far.units >= count; });
}

}  // namespace

int main() {
    const uint16_t port = FreeUdpPort(AF_INET);
    HandleSocket server{};
    server.pConn = &OnConn;
    server.pData = &OnData;
    // The handlers are set before this, so that no connection or unit can arrive without one.
    if (CreateSocket(&server, "0.0.0.0", port, RAK_PROTOCOL_IPV4) != 0 || StartServer(&server) != 0)
        return 1;
    quentava::test::LinkClient client(RAK_PROTOCOL_IPV4);
    if (!client.Connect("127.0.0.1", port, 10s)) return 1;

    // Latency: one 1,000-byte unit at a time, sent when the previous one has arrived.
    const std::string small(1000, 'l');
    std::vector<double> micros;
    for (int i = 0; i < 2000; ++i) {
        // The previous unit has already arrived, so nothing is in flight and the next total is
        // exactly before + 1.
        const uint64_t before = g_far.units;
        const auto start = Clock::now();
        client.Send(21, static_cast<uint16_t>(i), small);
        if (!WaitUnits(before + 1, 2s)) return 1;
        // Read after the wait returns, so the figure also includes waking this thread.
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    printf("SendToServer to far handler: median %.1f us, p99 %.1f us (%zu units of 1000 bytes)\n",
           micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.size());

    // Throughput: 30 KB units, at most 64 in flight, for three seconds.
    const std::string unit(30000, 't');
    const uint64_t first = g_far.units, firstBytes = g_far.bytes;
    // Starts at the units already received, so that sent minus g_far.units is the number in
    // flight.
    uint64_t sent = first;
    const auto start = Clock::now();
    while (Clock::now() - start < 3s) {
        while (sent - g_far.units < 64) {
            // The number passed to Send wraps at 65536; the 64-bit sent does not, and the window
            // depends on it.
            client.Send(31, static_cast<uint16_t>(sent), unit);
            ++sent;
        }
        // Sleeps until at most 32 units are in flight, so refilling goes in batches: with 2064
        // sent it waits for 2032, then 32 more go out. The timeout lets the loop look at the clock
        // even if nothing arrives.
        WaitUnits(sent - 32, 100ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts what reached the handler, not what was sent. A thousand units of 30,000 bytes in 3 s
    // are 240 Mbit, or 80 Mbit/s.
    const double megabits = static_cast<double>(g_far.bytes - firstBytes) * 8 / 1e6 / seconds;
    printf("30 KB units: %.0f Mbit/s (%llu units in %.1f s)\n", megabits,
           static_cast<unsigned long long>(g_far.units - first), seconds);
    CloseSocket(&server);
    return 0;
}
