// The test media server, started by hand: prints a cookie for each of two clients and serves
// until interrupted. It keeps no copy of the media it forwards, so that it can serve a long call.
//   quentava-test-media-server [port] [sm4-key-text]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/media_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void Stop(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    quentava::test::ServerOptions options;
    options.recordMedia = false;
    if (argc > 1) options.port = std::atoi(argv[1]);
    if (argc > 2) {
        options.cipherType = 1;
        options.keyText = argv[2];
    }
    quentava::test::MediaServer server(options);
    if (!server.ok()) {
        std::fprintf(stderr, "media server: no port\n");
        return 1;
    }
    std::printf("port %d\ncookie A: %s\ncookie B: %s\n", server.port(), server.Cookie("A").c_str(),
                server.Cookie("B").c_str());
    std::fflush(stdout);
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    while (g_stop == 0) {
        server.WaitFor([] { return g_stop != 0; }, std::chrono::seconds(1));
    }
    return 0;
}
