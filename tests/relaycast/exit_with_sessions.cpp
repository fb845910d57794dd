// Ends the process while sessions live and media flows: a client of the interface sending, another
// calling without pause, and the transport module receiving on its delivery thread. Exit status 0
// means it ended cleanly.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "relaycast/inc/NorviMediaRtp.h"
#include "tests/support/media_server.h"

namespace {

std::atomic<int> g_received{0};

int Sink(void*, const BufDesc*, const uint8_t*, int, void*) {
    ++g_received;
    return 0;
}

void OnData(int, const char*, int, unsigned, unsigned, PlayLoadType, unsigned short) {}
void OnEvent(int, _NMR_Event, const char*) {}

}  // namespace

int main() {
    static quentava::test::MediaServer server;  // lives until exit, like the rest
    if (!server.ok()) return 2;
    static quentava::ModuleTable table{QUENTAVA_STAGE_LIB};
    quentava::ModuleApi* wirelink = table.Get(quentava::MODULE_TRANSPORT);
    if (wirelink == nullptr) return 3;
    wirelink->setSConfig(nullptr, "cookie", server.Cookie("M").c_str());
    void* receiver = wirelink->createSession();
    wirelink->setNConfig(receiver, "ssrc", 1001);
    static int sink = 0;
    wirelink->bindCallback(receiver, &sink, &Sink, nullptr);

    int sender = 0;
    if (NMR_CreateWithCookie(&sender, server.Cookie("S").c_str(), &OnData, &OnEvent) != 0) return 4;
    std::thread([sender] {
        std::vector<char> unit(1200, 'u');
        _StreamInfo info{};
        info.cStreamType = 1;
        for (;;) {
            NMR_Send(sender, unit.data(), static_cast<int>(unit.size()), 1001, 0, PLT_H264, &info);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a paced source
        }
    }).detach();
    // And a caller that never pauses, so that calls are still coming in while the process ends.
    std::thread([] {
        for (;;)
            NMR_RequestIFrame(-1, 1001);
    }).detach();
    bool flowing = server.WaitFor([] { return g_received.load() >= 20; });
    std::printf("received %d\n", g_received.load());
    return flowing ? 0 : 5;  // leaves with every session alive
}
