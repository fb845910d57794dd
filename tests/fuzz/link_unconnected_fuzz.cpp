// Datagrams from a stranger: sent to a started peer from an address it has no connection with, so
// that the library's unconnected path (pings, connection requests, anything else) reads them. An
// unconnected ping after each input shows that the peer still answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/fuzz/link_pair.h"

namespace {

// A socket connected to the peer, from a fresh port.
int Stranger(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) std::abort();
    return fd;
}

bool Answered(int fd) {
    static const std::vector<uint8_t> ping = quentava::fuzz::UnconnectedPing();
    send(fd, ping.data(), ping.size(), 0);
    uint8_t reply[2048];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 500) <= 0) return false;
        const ssize_t n = recv(fd, reply, sizeof(reply), 0);
        if (n > 0 && reply[0] == quentava::fuzz::kUnconnectedPong) return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* pair = new quentava::fuzz::LinkPair;  // its client peer is the one fuzzed
    static int fd = Stranger(pair->clientPort());
    if (size > 1500) return -1;
    send(fd, data, size, 0);
    if (!Answered(fd)) {
        // The input made this address a connection (or a banned one): go on from another, and keep
        // the input out of the corpus, as each run of it costs a wait.
        close(fd);
        fd = Stranger(pair->clientPort());
        // A fresh address's first ping is now and then not answered; twenty in a row are a fault.
        for (int tries = 1; !Answered(fd); ++tries) {
            if (tries == 20) {
                std::fprintf(stderr, "the peer no longer answers strangers\n");
                std::abort();
            }
        }
        return -1;
    }
    return 0;
}
