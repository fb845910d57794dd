// The lossy relay, started by hand in front of a server on loopback. It prints the port that
// clients are to send to, then reads one command a line from its standard input and applies it to
// both directions at once; it ends at the end of its input.
//   quentava-test-lossy-relay SERVER-PORT
//   profile [loss=SHARE] [delay=MS] [jitter=MS] [rate=BITS-PER-SECOND] [queue=MS]
//       the profile from now on; what a line does not name is off
//   stats
//       prints "forwarded N M dropped N M clients K" (towards the server, then the client)
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/lossy_relay.h"

namespace {

using quentava::test::LossProfile;
using quentava::test::LossyRelay;

bool ParseProfile(std::istringstream& words, LossProfile& profile) {
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) return false;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || number < 0) return false;
        if (key == "loss") {
            profile.loss = number;
        } else if (key == "delay") {
            profile.delayMs = static_cast<int>(number);
        } else if (key == "jitter") {
            profile.jitterMs = static_cast<int>(number);
        } else if (key == "rate") {
            profile.bytesPerSecond = static_cast<int64_t>(number / 8);
        } else if (key == "queue") {
            profile.queueMs = static_cast<int>(number);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int serverPort = argc == 2 ? std::atoi(argv[1]) : 0;
    if (serverPort <= 0 || serverPort > 65535) {
        std::fprintf(stderr, "usage: %s SERVER-PORT\n", argv[0]);
        return 2;
    }
    LossyRelay relay(AF_INET, static_cast<uint16_t>(serverPort), 20261229);
    std::printf("port %u\n", relay.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command)) continue;
        if (command == "profile") {
            LossProfile profile;
            if (!ParseProfile(words, profile)) {
                std::fprintf(stderr, "relay: bad profile: %s\n", line.c_str());
                continue;
            }
            relay.SetProfile(LossyRelay::kToServer, profile);
            relay.SetProfile(LossyRelay::kToClient, profile);
        } else if (command == "stats") {
            std::printf("forwarded %llu %llu dropped %llu %llu clients %zu\n",
                        static_cast<unsigned long long>(relay.Forwarded(LossyRelay::kToServer)),
                        static_cast<unsigned long long>(relay.Forwarded(LossyRelay::kToClient)),
                        static_cast<unsigned long long>(relay.Dropped(LossyRelay::kToServer)),
                        static_cast<unsigned long long>(relay.Dropped(LossyRelay::kToClient)),
                        relay.Clients());
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "relay: unknown command: %s\n", command.c_str());
        }
    }
    return 0;
}
