// A client link's endpoint table against a real peer on loopback: endpoints found however their
// address is written, one close report for one loss, and connects that the library refuses.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/manager.h"
#include "relaycast/RakNetForC/raknet_client.h"

namespace {

// The resolver of this process: one name is held up until the test lets each lookup of it go,
// and then not found; every other name goes to the system's resolver.
struct SlowResolver {
    static constexpr const char* kName = "slow-name.invalid";
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;

    int Lookup() {
        std::unique_lock lock(mutex);
        const int mine = started++;
        changed.notify_all();
        changed.wait(lock, [&] { return released > mine; });
        return EAI_NONAME;
    }
    // Waits until a lookup is held up or done() holds; true for a lookup.
    bool WaitLookup(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10),
                         [&] { return started > released || done(); });
        return started > released;
    }
    void ReleaseOne() {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
    void Wake() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

SlowResolver g_resolver;

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    if (node != nullptr && strcmp(node, SlowResolver::kName) == 0) return g_resolver.Lookup();
    using Resolve = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, result);
}

namespace relaycast::link {
namespace {

class ClientEndpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        RakNet::SocketDescriptor listen(0, "127.0.0.1");
        ASSERT_EQ(server_->Startup(4, &listen, 1), RakNet::RAKNET_STARTED);
        server_->SetMaximumIncomingConnections(4);
        port_ = server_->GetMyBoundAddress().GetPort();
        RakNet::SocketDescriptor any(0, nullptr);
        ASSERT_EQ(peer_->Startup(4, &any, 1), RakNet::RAKNET_STARTED);
        h_.pUser = this;
        h_.pConn = [](HandleSocket* h, HandleSocket**, const char*) {
            ++static_cast<ClientEndpoints*>(h->pUser)->connects_;
        };
        h_.pClose = [](HandleSocket* h, int, const char*) {
            ++static_cast<ClientEndpoints*>(h->pUser)->closes_;
        };
        // The back-off runs on this clock: no attempt falls due unless a test moves it.
        client_.SetClock([this] { return now_; });
    }

    void TearDown() override {
        client_.StopDispatch();
        client_.CloseClient(&h_, true);
        peer_->Shutdown(300);
        server_->Shutdown(300);
        std::lock_guard lock(PeerLifetimeLock());
        RakNet::RakPeerInterface::DestroyInstance(peer_);
        RakNet::RakPeerInterface::DestroyInstance(server_);
    }

    // Runs the receive step until done() holds after a step that took nothing, for up to 10 s.
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (client_.Heatbeat() == 0) {
                if (done()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    }

    std::string ServerText() const { return "127.0.0.1:" + std::to_string(port_); }

    // Made as the link manager makes its own, whose sessions of earlier tests may still end on
    // its thread.
    static RakNet::RakPeerInterface* NewPeer() {
        std::lock_guard lock(PeerLifetimeLock());
        return RakNet::RakPeerInterface::GetInstance();
    }

    RakNet::RakPeerInterface* server_ = NewPeer();
    RakNet::RakPeerInterface* peer_ = NewPeer();
    unsigned short port_ = 0;
    HandleSocket h_{};
    RakNetClient client_;
    int64_t now_ = 1000;
    int connects_ = 0;  // manager thread only: the test runs the receive step itself
    int closes_ = 0;
};

// The endpoint is given by host name; the bandwidth control names it by the library's text when
// it asks for a reconnect.
TEST_F(ClientEndpoints, AnEndpointWrittenOtherwiseIsTheSameEndpoint) {
    ASSERT_EQ(client_.Connect("localhost", port_, 4000, peer_, &h_), 0);
    ASSERT_TRUE(PumpUntil([&] { return connects_ == 1; }));
    for (const char* other : {"127.0.0.1", "127.1", "localhost"}) {
        EXPECT_EQ(client_.Connect(other, port_, 4000, peer_, &h_), 1) << other;
        EXPECT_GT(client_.Send(&h_, other, port_, "abc", 3, 2, 21, 3, 0, 105, 0), 0) << other;
    }
    EXPECT_EQ(closes_, 0);

    EXPECT_EQ(client_.NeedReconned(&h_, ServerText().c_str()), 0);
    const RakNet::SystemAddress server(ServerText().c_str(), ':');
    ASSERT_TRUE(PumpUntil(
        [&] { return closes_ >= 1 && peer_->GetConnectionState(server) != RakNet::IS_CONNECTED; }));
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(client_.NeedReconned(&h_, ServerText().c_str()), -2);
}

// A loss reported while the library still holds the connection: the handler's close without
// notification makes the library report the loss once more, at once, and that report must not
// close and report the endpoint again (it did so, over and over, while the library's own close
// was still pending).
TEST_F(ClientEndpoints, OneLossGivesOneClose) {
    ASSERT_EQ(client_.Connect("127.0.0.1", port_, 4000, peer_, &h_), 0);
    ASSERT_TRUE(PumpUntil([&] { return connects_ == 1; }));
    const unsigned char remoteLoss = ID_REMOTE_DISCONNECTION_NOTIFICATION;
    server_->Send(reinterpret_cast<const char*>(&remoteLoss), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                  RakNet::UNASSIGNED_SYSTEM_ADDRESS, true);
    const RakNet::SystemAddress server(ServerText().c_str(), ':');
    ASSERT_TRUE(PumpUntil(
        [&] { return closes_ >= 1 && peer_->GetConnectionState(server) != RakNet::IS_CONNECTED; }));
    EXPECT_EQ(closes_, 1);
}

// An address that cannot be resolved: the library refuses the attempt with its own code, and the
// endpoint stays in the table, to be tried again when its back-off allows.
TEST_F(ClientEndpoints, AConnectTheLibraryRefusesIsRetriedOnTheBackOff) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client_.Connect("no-such-host.invalid", port_, 4000, peer_, &h_), -1);
    now_ += 7;  // one attempt: the next is due 8 s after it
    EXPECT_EQ(client_.Connect("no-such-host.invalid", port_, 4000, peer_, &h_), 0);
    client_.Heatbeat();
    now_ += 1;
    client_.Heatbeat();
    const std::string lines = ::testing::internal::GetCapturedStderr();
    const std::string line = "failed[" + std::to_string(RakNet::CANNOT_RESOLVE_DOMAIN_NAME) +
                             "],reConnect..addr[no-such-host.invalid:" + std::to_string(port_);
    size_t count = 0;
    for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << lines;
}

// A name that the resolver is slow to answer, on its first connect and on a retry: each lookup it
// causes, the link's own and the library's, runs while a send and a statistics call to another,
// connected endpoint complete. The library's lookup of an unresolved name ran under the endpoint
// lock, which held every other endpoint's sends until the resolver answered.
TEST_F(ClientEndpoints, ASlowResolveHoldsUpNoOtherEndpoint) {
    ASSERT_EQ(client_.Connect("127.0.0.1", port_, 4000, peer_, &h_), 0);
    ASSERT_TRUE(PumpUntil([&] { return connects_ == 1; }));

    const std::function<void()> attempts[] = {
        [&] { client_.Connect(SlowResolver::kName, port_, 4000, peer_, &h_); },
        [&] {
            now_ += 8;  // the retry falls due; the receive step makes it
            client_.Heatbeat();
        }};
    int lookups = 0;
    for (const auto& attempt : attempts) {
        std::atomic<bool> done{false};
        std::thread attempter([&] {
            attempt();
            done = true;
            g_resolver.Wake();
        });
        while (g_resolver.WaitLookup([&] { return done.load(); })) {
            ++lookups;
            auto other = std::async(std::launch::async, [&] {
                double rtt = 0;
                RakNet::RakNetStatistics statistics;
                return client_.Send(&h_, "127.0.0.1", port_, "abc", 3, 2, 21, 3, 0, 105, 0) > 0 &&
                       client_.GetNetStatistics(&rtt, &statistics, &h_, "127.0.0.1", port_);
            });
            const bool finished =
                other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(finished) << "lookup " << lookups << " held up the other endpoint";
            g_resolver.ReleaseOne();
            EXPECT_TRUE(other.get());
        }
        attempter.join();
    }
    // The link's lookup and the library's, on each attempt.
    EXPECT_GE(lookups, 4);
}

// The lines written on every nth occurrence (a link without its peer, the up step's clamp and its
// loss) begin with the nth, not with the first.
TEST(EveryNthLine, BeginsAtTheNthOccurrence) {
    for (unsigned n : {100u, 150u}) {
        std::atomic<unsigned> counter{0};
        std::vector<unsigned> logged;
        for (unsigned occurrence = 1; occurrence <= 2 * n + 1; ++occurrence)
            if (EveryNth(counter, n)) logged.push_back(occurrence);
        EXPECT_EQ(logged, (std::vector<unsigned>{n, 2 * n}));
    }
}

}  // namespace
}  // namespace relaycast::link
