// The exported interface's results for its ordinary and refused cases, and the lifetime rules
// that callers rely on: kept packets outlive their link, and no handler runs after CloseSocket.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/relaycast/link_harness.h"
#include "tests/support/lossy_relay.h"

namespace quentava::test {
namespace {

using namespace std::chrono_literals;

TEST(LinkApi, RegistrationResults) {
    HandleSocket h{};
    EXPECT_EQ(CreateSocket(&h, "0.0.0.0", 0, RAK_PROTOCOL_IPV4), 0);
    EXPECT_EQ(CreateSocket(&h, "0.0.0.0", 0, RAK_PROTOCOL_IPV4), -1);
    EXPECT_EQ(SendToServer("127.0.0.1", 1, &h, "x", 1, 2, 21, 3, 0, 105, 0), -1);  // not started
    EXPECT_EQ(GetNatAddrs(&h, nullptr, nullptr), -1);
    EXPECT_EQ(CloseSocket(&h), 0);
    EXPECT_EQ(CloseSocket(&h), -1);

    HandleSocket other{};
    for (int stream : {1, 2})
        EXPECT_EQ(CreateSocket(&other, "0.0.0.0", 0, stream), -2);
    EXPECT_EQ(CreateSocket(&other, "0.0.0.0", 0, 3), 6);
    EXPECT_EQ(StartClient(&other, "127.0.0.1", 1, 4000), -1);
    EXPECT_EQ(SendToServer("127.0.0.1", 1, &other, "x", 1, 2, 21, 3, 0, 105, 0), -1);
    EXPECT_STREQ(GetNetStatus(&other, nullptr), "");
    EXPECT_STREQ(GetNetStatusEx(&other, nullptr, "127.0.0.1", 1), "");
    EXPECT_STREQ(Version(), "4.110767 ");
    MemFree(&other, nullptr);
}

// A link with one socket connects to an address of the other family through that socket: the
// attempt starts (and fails later, as the far end is unreachable) instead of asking the library
// for a socket the link does not have, which read past the library's socket list.
TEST(LinkApi, AServerOfTheOtherFamilyIsTriedOnTheOneSocket) {
    struct Case {
        int protocol;
        const char* server;
    };
    for (Case c : {Case{RAK_PROTOCOL_IPV4, "::1"}, Case{RAK_PROTOCOL_IPV6, "127.0.0.2"}}) {
        SCOPED_TRACE(c.server);
        HandleSocket h{};
        ASSERT_EQ(CreateSocket(&h, "0.0.0.0", 0, c.protocol), 0);
        EXPECT_EQ(StartClient(&h, c.server, FreeUdpPort(AF_INET), 4000), 0);
        EXPECT_EQ(CloseSocket(&h), 0);
    }
}

// Links opened and closed on several threads at once: the library's peers share counted tables.
TEST(LinkApi, SocketsOpenAndCloseOnSeveralThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 8; ++round) {
                HandleSocket h{};
                if (CreateSocket(&h, "127.0.0.1", 0, RAK_PROTOCOL_IPV4) != 0) ++failures;
                if (CloseSocket(&h) != 0) ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// However a connected endpoint is written, a second StartClient finds it connected and leaves the
// connection up, and sends find it too.
TEST(LinkApi, AnEndpointIsFoundHoweverItsAddressIsWritten) {
    struct Case {
        int family;
        int protocol;
        const char* connect;
        std::vector<const char*> others;
    };
    const Case cases[] = {{AF_INET, RAK_PROTOCOL_IPV4, "127.0.0.1", {"127.1", "localhost"}},
                          // one socket per family; IPv6 goes out on its own
                          {AF_INET6, RAK_PROTOCOL_IPV4_AND_6, "::1", {"0:0:0:0:0:0:0:1"}}};
    int ssrc = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        const uint16_t port = FreeUdpPort(c.family);
        LinkServer server(c.family == AF_INET ? RAK_PROTOCOL_IPV4 : RAK_PROTOCOL_IPV6, port);
        LinkClient client(c.protocol);
        ASSERT_TRUE(client.Connect(c.connect, port, 10s));
        size_t sent = 0;
        for (const char* other : c.others) {
            EXPECT_EQ(StartClient(client.handle(), other, port, 4000), 1) << other;
            EXPECT_GT(SendToServer(other, port, client.handle(), "abc", 3, 2, ssrc, 3, 0, 105, 0),
                      0)
                << other;
            ++sent;
        }
        EXPECT_TRUE(server.WaitUnits(ssrc, sent, 10s));
        EXPECT_FALSE(client.WaitCloses(1, 0s));
        ++ssrc;
    }
}

// A server given by host name, and a path that fails whole: once a second has passed in which the
// client only resent and the server's last message only came again (its acknowledgements are lost
// as well), the bandwidth gate of the next send asks for a reconnect by the library's text of the
// address. That text must find the endpoint, whose connection is then closed and made again to the
// name; the library would have given up on its own only later, without the gate's request. The
// server still counts the old connection when the first attempt reaches it and refuses that one;
// the next attempt on the back-off connects.
TEST(LinkApi, ATotalLossReconnectsAServerGivenByHostName) {
    const uint16_t port = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, port);
    LossyRelay relay(AF_INET, port, 19);
    LinkClient client(RAK_PROTOCOL_IPV4, RAK_FLAG_BANDWIDTH_GATE);
    ASSERT_TRUE(client.Connect("localhost", relay.port(), 10s));
    ASSERT_TRUE(server.WaitConnections(1, 10s));

    ::testing::internal::CaptureStderr();
    LossProfile cut;
    cut.loss = 1;
    relay.SetProfile(LossyRelay::kToServer, cut);
    ASSERT_GT(client.Send(21, 0, UnitPayload(21, 0, 300)), 0);
    ASSERT_GT(server.SendToFirstClient(22, 0, UnitPayload(22, 0, 300)), 0);
    char name[] = "localhost";
    uint16_t sequence = 1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!client.WaitCloses(1, 0s) && std::chrono::steady_clock::now() < deadline) {
        LinkNetStatus status{};
        GetNetStatisticsToNetStatus(&status, client.handle(), nullptr, name, relay.port());
        if (status.packetlossLastSecond == 1.0f && status.userBytesPushed == 0 &&
            status.userBytesReceivedProcessed == 0 && status.userBytesReceivedIgnored != 0)
            client.Send(21, sequence++, "x");
        else
            std::this_thread::sleep_for(20ms);
    }
    relay.SetProfile(LossyRelay::kToServer, {});
    const bool reconnected = client.WaitConnections(2, 60s);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reconnected) << lines;
    const std::string text = "127.0.0.1:" + std::to_string(relay.port());
    const size_t asked = lines.find("NeedReconned is 100 lost");
    const size_t closed = lines.find("[RakNetClient] NeedReconned ..addr[" + text + "]");
    EXPECT_NE(asked, std::string::npos) << lines;
    EXPECT_NE(closed, std::string::npos) << lines;
    EXPECT_NE(lines.find("is connecting now..addr[localhost:" + std::to_string(relay.port()),
                         closed == std::string::npos ? lines.size() : closed),
              std::string::npos)
        << lines;
    ASSERT_GT(client.Send(23, 0, "after"), 0);
    EXPECT_TRUE(server.WaitUnits(23, 1, 10s));
}

// A client link has servers, not clients: sending to a client of it is refused, and nothing goes
// to its server.
TEST(LinkApi, SendToClientOnAClientLinkIsRefused) {
    const uint16_t port = FreeUdpPort(AF_INET);
    LinkServer server(RAK_PROTOCOL_IPV4, port);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    EXPECT_EQ(SendToClient(client.handle(), nullptr, "abc", 3, 2, 23, 3, 0, 105, 0), -1);
    // A unit sent after it arrives alone.
    ASSERT_GT(client.Send(24, 0, "def"), 0);
    ASSERT_TRUE(server.WaitUnits(24, 1, 10s));
    EXPECT_TRUE(server.Units(23).empty());
}

// A program started while links are open inherits none of their sockets: once the links are
// closed, their ports can be opened again although the program still runs (a test server
// restarted on its port while the applications it serves go on).
TEST(LinkApi, AProgramStartedMeanwhileHoldsNoPortOfAClosedLink) {
    struct Case {
        int protocol;
        int family;  // of the free port
    };
    for (Case c : {Case{RAK_PROTOCOL_IPV4, AF_INET}, Case{RAK_PROTOCOL_IPV6, AF_INET6},
                   Case{RAK_PROTOCOL_IPV4_AND_6, AF_INET6}}) {
        SCOPED_TRACE(c.protocol);
        const uint16_t serverPort = FreeUdpPort(c.family);
        const uint16_t clientPort = FreeUdpPort(c.family);
        HandleSocket server{};
        HandleSocket client{};
        ASSERT_EQ(CreateSocket(&server, "0.0.0.0", serverPort, c.protocol), 0);
        ASSERT_EQ(StartServer(&server), 0);
        ASSERT_EQ(CreateSocket(&client, "0.0.0.0", clientPort, c.protocol), 0);

        pid_t program = -1;
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        ASSERT_EQ(posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ), 0);
        EXPECT_EQ(CloseSocket(&server), 0);
        EXPECT_EQ(CloseSocket(&client), 0);
        // The socket closes when the last user of the link lets go, which may be a moment after
        // CloseSocket; a port inherited by the program would stay bound for all of its 60 s.
        for (uint16_t port : {serverPort, clientPort}) {
            int result = -1;
            for (int i = 0; i < 500 && result != 0; ++i) {
                HandleSocket again{};
                result = CreateSocket(&again, "0.0.0.0", port, c.protocol);
                if (result == 0) {
                    CloseSocket(&again);
                } else {
                    std::this_thread::sleep_for(10ms);
                }
            }
            EXPECT_EQ(result, 0) << "port " << port;
        }
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
}

// The far end keeps every packet; they are released after its link is gone.
struct Keeper {
    std::mutex mutex;
    std::vector<std::pair<void*, std::string>> kept;  // packet, and a copy of its payload
    std::vector<const char*> payloads;
};
Keeper g_keeper;
std::vector<std::unique_ptr<HandleSocket>> g_accepted;

// Starts `server` (its data handler set by the caller) on `port`, accepting every link into a
// handle kept for the rest of the process, and sends it 20 units of stream 21 from a client that
// stays until `done` says so, or five seconds have passed.
void SendTwentyUnits(HandleSocket& server, uint16_t port, bool (*done)()) {
    server.pConn = [](HandleSocket*, HandleSocket** accepted, const char*) {
        g_accepted.push_back(std::make_unique<HandleSocket>());
        *accepted = g_accepted.back().get();
    };
    ASSERT_EQ(CreateSocket(&server, "0.0.0.0", port, RAK_PROTOCOL_IPV4), 0);
    ASSERT_EQ(StartServer(&server), 0);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    for (uint16_t i = 0; i < 20; ++i)
        ASSERT_GT(client.Send(21, i, UnitPayload(21, i, 2500)), 0);
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(5ms);
}

TEST(LinkApi, KeptPacketsOutliveTheirLink) {
    const uint16_t port = FreeUdpPort(AF_INET);
    HandleSocket server{};
    server.pDataEx = [](void* packet, HandleSocket*, const char* payload, int length, int, long,
                        char, unsigned short, const char*) {
        std::lock_guard lock(g_keeper.mutex);
        g_keeper.kept.emplace_back(packet, std::string(payload, static_cast<size_t>(length)));
        g_keeper.payloads.push_back(payload);
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(SendTwentyUnits(server, port, [] {
        std::lock_guard lock(g_keeper.mutex);
        return g_keeper.kept.size() == 20;
    }));
    ASSERT_EQ(CloseSocket(&server), 0);
    std::lock_guard lock(g_keeper.mutex);
    ASSERT_EQ(g_keeper.kept.size(), 20u);
    for (size_t i = 0; i < g_keeper.kept.size(); ++i) {
        EXPECT_EQ(std::memcmp(g_keeper.payloads[i], g_keeper.kept[i].second.data(),
                              g_keeper.kept[i].second.size()),
                  0);
        MemFree(&server, g_keeper.kept[i].first);
    }
}

// A receiver may hand a kept packet to another thread, which may free it before the handler has
// even returned: the link layer must not touch the packet after handing it over.
std::atomic<int> g_freedEarly{0};

TEST(LinkApi, AKeptPacketMayBeFreedBeforeItsHandlerReturns) {
    const uint16_t port = FreeUdpPort(AF_INET);
    HandleSocket server{};
    server.pDataEx = [](void* packet, HandleSocket* h, const char*, int, int, long, char,
                        unsigned short, const char*) {
        MemFree(h, packet);
        ++g_freedEarly;
        return 0;
    };
    ASSERT_NO_FATAL_FAILURE(SendTwentyUnits(server, port, [] { return g_freedEarly >= 20; }));
    EXPECT_EQ(g_freedEarly, 20);
    ASSERT_EQ(CloseSocket(&server), 0);
}

// A handler that is slow while its owner closes the link: CloseSocket returns only after it, and
// nothing is called afterwards.
std::atomic<bool> g_closed{false};
std::atomic<int> g_callsAfterClose{0};
std::atomic<int> g_calls{0};

TEST(LinkApi, NoHandlerRunsAfterCloseSocketReturns) {
    const uint16_t port = FreeUdpPort(AF_INET);
    auto server = std::make_unique<LinkServer>(RAK_PROTOCOL_IPV4, port);
    auto h = std::make_unique<HandleSocket>();
    h->pClose = [](HandleSocket*, int, const char*) {
        ++g_calls;
        std::this_thread::sleep_for(200ms);
        if (g_closed) ++g_callsAfterClose;
    };
    h->pConn = [](HandleSocket*, HandleSocket**, const char*) { ++g_calls; };
    ASSERT_EQ(CreateSocket(h.get(), "0.0.0.0", 0, RAK_PROTOCOL_IPV4), 0);
    ASSERT_EQ(StartClient(h.get(), "127.0.0.1", port, 4000), 0);
    for (int i = 0; i < 400 && g_calls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(g_calls, 1);
    // The server goes away: the client's slow pClose starts on the manager thread.
    server.reset();
    for (int i = 0; i < 1000 && g_calls < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(g_calls, 2);
    EXPECT_EQ(CloseSocket(h.get()), 0);
    g_closed = true;
    h.reset();  // the owner frees its record at once
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g_callsAfterClose, 0);
}

TEST(ServerRole, ClosingTheServerNotifiesEveryClient) {
    const uint16_t port = FreeUdpPort(AF_INET);
    auto server = std::make_unique<LinkServer>(RAK_PROTOCOL_IPV4, port);
    std::vector<std::unique_ptr<LinkClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<LinkClient>(RAK_PROTOCOL_IPV4));
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port, 10s));
    }
    ASSERT_TRUE(server->WaitConnections(3, 10s));
    server.reset();
    for (auto& client : clients)
        EXPECT_TRUE(client->WaitCloses(1, 5s));
}

// A server whose handler answers every unit, closed in the middle of the traffic: the receive
// thread may be inside a send, holding a reference to the link, just then. CloseSocket ends that
// thread first, so no handler runs after it has returned and the link's end never falls to the
// receive thread (which cannot join itself: the process ended).
TEST(ServerRole, ClosingAServerWhoseHandlerSendsEndsItsHandlersFirst) {
    struct Echo {
        HandleSocket server{};
        std::vector<std::unique_ptr<HandleSocket>> accepted;  // receive thread only
        std::atomic<int> units{0};
        std::atomic<bool> closed{false};
        std::atomic<int> afterClose{0};
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Echo echo;
        echo.server.pUser = &echo;
        echo.server.pConn = [](HandleSocket* h, HandleSocket** accepted, const char*) {
            auto* self = static_cast<Echo*>(h->pUser);
            self->accepted.push_back(std::make_unique<HandleSocket>());
            self->accepted.back()->pUser = self;
            *accepted = self->accepted.back().get();
        };
        echo.server.pData = [](HandleSocket* client, const char* payload, int length, int ssrc,
                               long, char, unsigned short sequence, const char*) {
            auto* self = static_cast<Echo*>(client->pUser);
            if (self->closed) ++self->afterClose;
            ++self->units;
            // Many answers per unit keep the receive thread in its sends most of the time.
            for (int i = 0; i < 16; ++i)
                SendToClient(&self->server, client, payload, length, 2, ssrc, 3, 0, 105, sequence);
        };
        const uint16_t port = FreeUdpPort(AF_INET);
        ASSERT_EQ(CreateSocket(&echo.server, "0.0.0.0", port, RAK_PROTOCOL_IPV4), 0);
        ASSERT_EQ(StartServer(&echo.server), 0);
        LinkClient client(RAK_PROTOCOL_IPV4);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            for (uint16_t i = 0; !stop; ++i)
                client.Send(21, i, UnitPayload(21, i, 200));
        });
        for (int i = 0; i < 2000 && echo.units < 200; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(echo.units, 200);
        EXPECT_EQ(CloseSocket(&echo.server), 0);
        echo.closed = true;
        stop = true;
        sender.join();
        EXPECT_EQ(echo.afterClose, 0);
    }
}

// A server's handler may close its own server link: the receive thread it runs on cannot end
// itself, so the link's end is left to another thread, and the client still hears of it.
TEST(ServerRole, AHandlerMayCloseItsOwnServer) {
    struct Owner {
        HandleSocket server{};
        HandleSocket accepted{};
        std::atomic<int> units{0};
        std::atomic<int> closeResult{1};
    };
    const uint16_t port = FreeUdpPort(AF_INET);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Owner owner;
        owner.server.pUser = &owner;
        owner.accepted.pUser = &owner;
        owner.server.pConn = [](HandleSocket* h, HandleSocket** accepted, const char*) {
            *accepted = &static_cast<Owner*>(h->pUser)->accepted;
        };
        owner.server.pData = [](HandleSocket* client, const char*, int, int, long, char,
                                unsigned short, const char*) {
            auto* self = static_cast<Owner*>(client->pUser);
            if (++self->units == 1) self->closeResult = CloseSocket(&self->server);
        };
        ASSERT_EQ(CreateSocket(&owner.server, "0.0.0.0", port, RAK_PROTOCOL_IPV4), 0);
        ASSERT_EQ(StartServer(&owner.server), 0);
        LinkClient client(RAK_PROTOCOL_IPV4);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
        for (uint16_t i = 0; i < 20; ++i)
            client.Send(21, i, UnitPayload(21, i, 100));
        EXPECT_TRUE(client.WaitCloses(1, 10s));
        EXPECT_EQ(owner.closeResult, 0);
        EXPECT_EQ(owner.units, 1);
        EXPECT_EQ(CloseSocket(&owner.server), -1);
        // The next round opens the same port again, once the retired link has let it go.
        for (int i = 0; i < 500; ++i) {
            HandleSocket probe{};
            if (CreateSocket(&probe, "0.0.0.0", port, RAK_PROTOCOL_IPV4) == 0) {
                CloseSocket(&probe);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
}

TEST(ServerRole, AClientTheOwnerDidNotTakeIsNeverEntered) {
    const uint16_t port = FreeUdpPort(AF_INET);
    static std::atomic<int> delivered{0};
    HandleSocket server{};
    server.pData = [](HandleSocket*, const char*, int, int, long, char, unsigned short,
                      const char*) { ++delivered; };
    ASSERT_EQ(CreateSocket(&server, "0.0.0.0", port, RAK_PROTOCOL_IPV4), 0);
    ASSERT_EQ(StartServer(&server), 0);
    LinkClient client(RAK_PROTOCOL_IPV4);
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 10s));
    ASSERT_GT(client.Send(21, 0, "unit"), 0);
    HandleSocket stranger{};
    EXPECT_EQ(SendToClient(&server, &stranger, "x", 1, 2, 21, 3, 0, 105, 0), -1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(delivered, 0);
    CloseSocket(&server);
}

}  // namespace
}  // namespace quentava::test
