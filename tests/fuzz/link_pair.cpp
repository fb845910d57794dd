/*
 * Builds a loopback link pair whose traffic runs through a relay, so that bytes given to the relay
 * reach the client from the same address as the server's own datagrams. The client's callbacks
 * record connection, loss and marker messages under the mutex of the pair, and the injecting
 * thread waits on that state to learn what an input did. A pair that is lost or silent goes to the
 * reaper thread, and its successor comes from the builder thread if one was begun there, else it
 * is connected on the spot. The builder can itself hand failed attempts to the reaper, so the
 * reaper has to outlive it.
 */
#include "tests/fuzz/link_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <BitStream.h>
#include <GetTime.h>
#include <MessageIdentifiers.h>
#include <RakNetTypes.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <set>
#include <stdexcept>

#include "relaycast/util/log.h"
#include "tests/relaycast/link_harness.h"

namespace quentava::fuzz {

bool IsLossMessage(uint8_t id) {
    static constexpr std::array<uint8_t, 10> kLoss = {ID_CONNECTION_ATTEMPT_FAILED,
                                                      ID_ALREADY_CONNECTED,
                                                      ID_NO_FREE_INCOMING_CONNECTIONS,
                                                      ID_DISCONNECTION_NOTIFICATION,
                                                      ID_CONNECTION_LOST,
                                                      ID_CONNECTION_BANNED,
                                                      ID_INVALID_PASSWORD,
                                                      ID_INCOMPATIBLE_PROTOCOL_VERSION,
                                                      ID_REMOTE_DISCONNECTION_NOTIFICATION,
                                                      ID_REMOTE_CONNECTION_LOST};
    return std::find(kLoss.begin(), kLoss.end(), id) != kLoss.end();
}

namespace {

using namespace std::chrono_literals;
using RakNet::BitStream;

// Port 0 leaves the choice of a free port to the system when the address is bound.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Forwards between the client and the server, and lets datagrams in towards the client.
class Relay {
  public:
    // The server side is connected, so it receives from the server alone and can use plain send
    // and recv. The client side stays unconnected, as the client's address is known only from its
    // first datagram.
    explicit Relay(uint16_t serverPort) {
        clientSide_ = socket(AF_INET, SOCK_DGRAM, 0);
        serverSide_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any = Loopback(0);
        sockaddr_in server = Loopback(serverPort);
        socklen_t length = sizeof(any);
        // The order counts: getsockname overwrites `any` with the port that bind was given, which
        // port_ then takes.
        if (clientSide_ < 0 || serverSide_ < 0 || pipe(wake_) != 0 ||
            bind(clientSide_, reinterpret_cast<sockaddr*>(&any), length) != 0 ||
            getsockname(clientSide_, reinterpret_cast<sockaddr*>(&any), &length) != 0 ||
            connect(serverSide_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
            throw std::runtime_error("relay sockets");
        port_ = ntohs(any.sin_port);
        // Started last, because Run reads the sockets and the pipe without a lock.
        thread_ = std::thread([this] { Run(); });
    }

    ~Relay() {
        // Run sleeps in poll with no time limit, so a byte in the pipe wakes it. The descriptors
        // are closed only after the join, when Run can no longer use them.
        const char stop = 0;
        (void)!write(wake_[1], &stop, 1);
        thread_.join();
        for (int fd : {clientSide_, serverSide_, wake_[0], wake_[1]})
            close(fd);
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    uint16_t port() const { return port_; }

    // Called by the relay thread for the server's datagrams and by the injecting thread for
    // inputs. Until the client has sent something there is no address to send to, and the bytes
    // are dropped.
    void ToClient(std::span<const uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        if (clientKnown_)
            sendto(clientSide_, bytes.data(), bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&client_), sizeof(client_));
    }

  private:
    void Run() {
        std::vector<uint8_t>& buffer = buffer_;
        for (;;) {
            pollfd fds[3] = {
                {clientSide_, POLLIN, 0}, {serverSide_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A failed poll, for instance one interrupted by a signal, is simply tried again.
            if (poll(fds, 3, -1) < 0) continue;
            if (fds[2].revents != 0) return;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof(from);
                const ssize_t n = recvfrom(clientSide_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
                // Zero is a valid length: an empty datagram is forwarded too, and only errors are
                // skipped.
                if (n >= 0) {
                    {
                        // Held just for the address, which ToClient reads on another thread; the
                        // send below needs no lock.
                        std::lock_guard lock(mutex_);
                        client_ = from;
                        clientKnown_ = true;
                    }
                    send(serverSide_, buffer.data(), static_cast<size_t>(n), 0);
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = recv(serverSide_, buffer.data(), buffer.size(), 0);
                if (n >= 0) ToClient({buffer.data(), static_cast<size_t>(n)});
            }
        }
    }

    int clientSide_ = -1;
    int serverSide_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    // Guards client_ and clientKnown_.
    std::mutex mutex_;
    sockaddr_in client_{};
    bool clientKnown_ = false;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);  // relay thread only
    std::thread thread_;
};

// The ssrc range of the markers; inputs may use any other.
constexpr uint32_t kMarkerBase = 0x7E000000;

}  // namespace

std::vector<uint8_t> UnconnectedPing() {
    // The library's mark of an unconnected message.
    static constexpr uint8_t kOfflineMark[16] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                                 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
    BitStream b;
    b.Write(static_cast<RakNet::MessageID>(ID_UNCONNECTED_PING));
    b.Write(RakNet::GetTime());
    b.WriteAlignedBytes(kOfflineMark, sizeof(kOfflineMark));
    b.Write(RakNet::RakNetGUID(0x5EED));
    // Copies the bytes out, since the stream's buffer goes away with the stream.
    return {b.GetData(), b.GetData() + b.GetNumberOfBytesUsed()};
}

// One server, relay and client with the state their callbacks report. The constructor only starts
// the connection; Connected waits for it. The ports are declared before the server and the relay
// because the initialisers of those two use them.
struct LinkPair::Ends {
    explicit Ends(uint16_t port)
        : clientPort(port),
          serverPort(test::FreeUdpPort(AF_INET)),
          server(RAK_PROTOCOL_IPV4, serverPort),
          relay(serverPort) {
        // The callbacks find this object through pUser, so all four fields are set before the
        // socket is created.
        client.pConn = &OnConn;
        client.pClose = &OnClose;
        client.pData = &OnData;
        client.pUser = this;
        if (CreateSocket(&client, "0.0.0.0", clientPort, RAK_PROTOCOL_IPV4) != 0)
            throw std::runtime_error("client link did not start");
        // The client is pointed at the relay's port, not the server's; otherwise nothing could be
        // slipped in.
        StartClient(&client, "127.0.0.1", relay.port(), 5000);
    }

    // The client is closed before any member is destroyed, as its callbacks use the mutex and the
    // condition variable.
    ~Ends() { CloseSocket(&client); }

    static Ends& Of(HandleSocket* h) { return *static_cast<Ends*>(h->pUser); }

    static void OnConn(HandleSocket* h, HandleSocket**, const char*) {
        Ends& self = Of(h);
        std::lock_guard lock(self.mutex);
        self.connected = true;
        self.changed.notify_all();
    }

    static void OnClose(HandleSocket* h, int messageId, const char*) {
        Ends& self = Of(h);
        std::lock_guard lock(self.mutex);
        // Never cleared: a lost pair is replaced, not reconnected. The notification lets a waiting
        // injection end at once instead of running into its time limit.
        self.lost = true;
        self.lostBy = messageId;
        self.changed.notify_all();
    }

    static void OnData(HandleSocket* h, const char*, int, int ssrc, long, char, unsigned short,
                       const char*) {
        Ends& self = Of(h);
        std::lock_guard lock(self.mutex);
        // The top byte alone marks the range: 0x7E000003 is a marker, 0x7F000003 is not. Other
        // media messages leave the marker state as it is.
        if ((static_cast<uint32_t>(ssrc) & 0xFF000000) == kMarkerBase) {
            self.lastMarker = static_cast<uint32_t>(ssrc);
            self.markersSeen.insert(self.lastMarker);
        }
        self.changed.notify_all();
    }

    uint16_t clientPort;
    uint16_t serverPort;
    test::LinkServer server;
    Relay relay;
    HandleSocket client{};
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool lost = false;
    int lostBy = 0;  // the message identifier that reported the loss
    uint32_t lastMarker = 0;
    std::set<uint32_t> markersSeen;  // since the last injection between markers
    uint32_t markers = 0;
};

// A thread of the pair's own that runs the jobs handed to it, in order. Submit waits while `limit`
// jobs wait already, so that a target that breaks pairs faster than they go waits for them and
// memory stays bounded. The destructor runs what is left, then ends the thread. (Threads that live
// for the run, rather than one per job, also keep the leak check's view of threads clear: see
// lsan.supp.)
class LinkPair::Worker {
  public:
    // thread_ is the last member, so the mutex, the queue and the flag exist before Run touches
    // them.
    explicit Worker(size_t limit) : limit_(limit), thread_([this] { Run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Submit(std::function<void()> job) {
        {
            std::unique_lock lock(mutex_);
            // The running job has already left the queue and does not count: with a limit of 8,
            // nine jobs can be unfinished.
            changed_.wait(lock, [&] { return jobs_.size() < limit_; });
            jobs_.push_back(std::move(job));
        }
        // Submit and Run wait on the same condition variable, so a single notification could wake
        // the wrong one.
        changed_.notify_all();
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping, so jobs still queued at destruction
            // are run first.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // Jobs can take seconds; without the unlock, Submit would block for that time even
            // with room in the queue.
            lock.unlock();
            job();
            // What the job captured is released here, still outside the lock.
            job = nullptr;
            lock.lock();
            // Wakes a Submit that waits for room. The slot came free at pop_front, but the news is
            // given only after the job.
            changed_.notify_all();
        }
    }

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;  // guarded by mutex_
    bool stopping_ = false;                   // guarded by mutex_
    std::thread thread_;
};

// The workers exist before Build, which may need the reaper for an attempt that did not connect.
LinkPair::LinkPair()
    : reaper_(std::make_unique<Worker>(kTornDownAtOnce)), builder_(std::make_unique<Worker>(1)) {
    // Every line is still formatted, but written nowhere: runs stay fast and leave no files.
    DPrintLog::instance()->SetFileSize(0);
    DPrintLog::instance()->SetStderr(false);
    Build();
}

LinkPair::~LinkPair() {
    // get waits for a spare still being connected, so that its pair is torn down as well.
    if (spare_.valid()) Retire(spare_.get());
    builder_.reset();
    Retire(std::move(ends_));
    reaper_.reset();  // after every pair it holds is gone
}

uint16_t LinkPair::clientPort() const {
    return ends_->clientPort;
}

void LinkPair::Retire(std::unique_ptr<Ends> ends) {
    if (!ends) return;
    // std::function needs a copyable callable, which a captured unique_ptr would prevent, hence
    // the shared_ptr. The reset inside the job makes the pair's destructor run on the reaper's
    // thread.
    reaper_->Submit([ends = std::shared_ptr<Ends>(std::move(ends))]() mutable { ends.reset(); });
}

// Runs on the caller's thread or on the builder's, so it leaves ends_ and spare_ alone and shares
// only the reaper.
std::unique_ptr<LinkPair::Ends> LinkPair::Connected() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<Ends> ends;
        try {
            ends = std::make_unique<Ends>(test::FreeUdpPort(AF_INET));
        } catch (const std::runtime_error&) {
            continue;  // another process took the free port first
        }
        {
            // The lock's scope ends before Retire, so the mutex is free when the pair is handed
            // over for destruction.
            std::unique_lock lock(ends->mutex);
            // Both ends must agree: the client has reported its connection and the server counts
            // one.
            if (ends->changed.wait_for(lock, 10s, [&] { return ends->connected; }) &&
                ends->server.WaitConnections(1, 10s))
                return ends;
        }
        Retire(std::move(ends));
    }
    std::fprintf(stderr, "the link pair does not connect\n");
    std::abort();
}

void LinkPair::Build() {
    // Does nothing on the first call, when there is no pair yet.
    Retire(std::move(ends_));
    // get blocks until the builder is done and leaves spare_ invalid, so a spare is used once.
    ends_ = spare_.valid() ? spare_.get() : Connected();
    datagramNumber_ = 1000;
}

void LinkPair::Rebuild() {
    Build();
    // A target whose inputs break a pair tends to break the next one too: that one connects
    // meanwhile. (One is enough: the link layer makes and destroys its peers one at a time.)
    auto next = std::make_shared<std::packaged_task<std::unique_ptr<Ends>()>>(
        [this] { return Connected(); });
    // Build has already taken any earlier spare, so no result is overwritten and the builder's
    // queue has room for this job.
    spare_ = next->get_future();
    builder_->Submit([next] { (*next)(); });
}

WireMessage LinkPair::NextMarker(uint32_t& marker) {
    // The low 24 bits count the markers of this pair: the third one is 0x7E000003.
    marker = kMarkerBase | (++ends_->markers & 0xFFFFFF);
    uint8_t head[14] = {0x90, 2};
    // The ssrc goes in lowest byte first: 0x7E000003 becomes 03 00 00 7E in bytes 2 to 5.
    for (int i = 0; i < 4; ++i)
        head[2 + i] = static_cast<uint8_t>(marker >> (8 * i));
    head[10] = 105;
    WireMessage message;
    message.data.assign(std::begin(head), std::end(head));
    return message;
}

// Sends a fresh marker in a datagram of its own and waits for exactly that one, so a late earlier
// marker does not count. False after two seconds without it, or as soon as the link is lost.
bool LinkPair::Sync() {
    uint32_t marker = 0;
    ends_->relay.ToClient(DataDatagram(NextDatagramNumber(), NextMarker(marker)));
    std::unique_lock lock(ends_->mutex);
    return ends_->changed.wait_for(lock, 2s, [&] {
        return ends_->lastMarker == marker || ends_->lost;
    }) && !ends_->lost;
}

bool LinkPair::InjectToClient(std::span<const uint8_t> datagram) {
    ends_->relay.ToClient(datagram);
    if (Sync()) return true;
    {
        // Released before Rebuild, which gives this pair and its mutex away.
        std::lock_guard lock(ends_->mutex);
        if (ends_->lost)
            std::fprintf(stderr, "the last input closed the link (message %d); it is built anew\n",
                         ends_->lostBy);
        else
            std::fprintf(stderr, "the last input silenced the link; it is built anew\n");
    }
    Rebuild();
    return false;
}

bool LinkPair::InjectBetweenMarkers(const WireMessage& message) {
    uint32_t before = 0;
    uint32_t after = 0;
    // One number serves all three messages, because they travel in a single datagram.
    const uint32_t number = NextDatagramNumber();
    std::vector<uint8_t> datagram = DataDatagram(number, NextMarker(before));
    for (const WireMessage& next : {message, NextMarker(after)}) {
        // DataDatagram puts a four-byte header before each message; only the first header is kept,
        // and the other messages are appended behind it.
        const std::vector<uint8_t> alone = DataDatagram(number, next);
        datagram.insert(datagram.end(), alone.begin() + 4, alone.end());  // past its header
    }
    {
        // Cleared before the send; afterwards, a marker that had already arrived could be erased.
        std::lock_guard lock(ends_->mutex);
        ends_->markersSeen.clear();
    }
    ends_->relay.ToClient(datagram);
    bool lost = false;
    {
        std::unique_lock lock(ends_->mutex);
        // Looks in the set and not at lastMarker, which holds just the latest of the two.
        const auto both = [&] {
            return ends_->lost ||
                   (ends_->markersSeen.count(before) && ends_->markersSeen.count(after));
        };
        if (ends_->changed.wait_for(lock, 2s, both) && !ends_->lost) return true;
        // Copied under the lock, which must be released before Sync takes the same mutex.
        lost = ends_->lost;
    }
    // A further marker tells a dead link from a live one: if it arrives, the missing message was
    // dropped by a working link, and the run aborts.
    if (!lost && Sync()) {
        // The link carries on, but a well-formed message of the datagram went missing.
        std::fprintf(stderr, "a message beside the input was not delivered\n");
        std::abort();
    }
    std::fprintf(stderr, "the last input closed or silenced the link; it is built anew\n");
    Rebuild();
    return false;
}

}  // namespace quentava::fuzz
