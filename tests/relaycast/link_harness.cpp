/*
 * Runs both ends of a link for tests, a listening server and a client, whose static handlers find
 * their object through pUser. Apart from the server's empty close handler, they record what
 * arrived under the object's mutex and notify its condition variable. The Wait methods sleep on
 * that variable until a total is reached or the timeout passes. Totals are not reset here, so a
 * wait for something that already happened returns at once. Two free helpers supply a local UDP
 * port and reproducible payload text.
 */
#include "tests/relaycast/link_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace quentava::test {

uint16_t FreeUdpPort(int family) {
    const int fd = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        length = sizeof(*v6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        length = sizeof(*v4);
    }
    // The address is still zero apart from its family, so this binds the wildcard address with
    // port 0 and the kernel picks an unused port, which getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// The text depends on the arguments alone, so a receiver can rebuild it and compare. For ssrc 7,
// sequence 2 and length 20, the header "ssrc 7 unit 2;" takes 14 characters and the filler starts
// at (14 + 2) % 26 = 16, giving "qrstuv".
std::string UnitPayload(int ssrc, uint16_t sequence, size_t length) {
    std::string payload =
        "ssrc " + std::to_string(ssrc) + " unit " + std::to_string(sequence) + ";";
    while (payload.size() < length)
        payload.push_back(static_cast<char>('a' + (payload.size() + sequence) % 26));
    // Matters when the header alone is longer than length: ssrc 7 with length 6 leaves "ssrc 7".
    payload.resize(length);
    return payload;
}

LinkServer::LinkServer(int protocol, uint16_t port) {
    listen_.pConn = &OnConn;
    listen_.pData = &OnData;
    listen_.pClose = &OnClose;
    // Set before the socket is started, because every handler that touches state casts pUser
    // without a check.
    listen_.pUser = this;
    if (CreateSocket(&listen_, "0.0.0.0", port, protocol) != 0 || StartServer(&listen_) != 0)
        throw std::runtime_error("server link did not start");
}

LinkServer::~LinkServer() {
    CloseSocket(&listen_);
}

void LinkServer::OnConn(HandleSocket* h, HandleSocket** accepted, const char*) {
    auto* self = static_cast<LinkServer*>(h->pUser);
    std::lock_guard lock(self->mutex_);
    // Each accepted handle is a separate heap object owned by clients_, so the pointer given back
    // through accepted stays valid when the vector grows.
    self->clients_.push_back(std::make_unique<HandleSocket>());
    self->clients_.back()->pUser = self;
    *accepted = self->clients_.back().get();
    ++self->connections_;
    self->changed_.notify_all();
}

void LinkServer::OnData(HandleSocket* h, const char* payload, int length, int ssrc, long, char,
                        unsigned short sequence, const char*) {
    auto* self = static_cast<LinkServer*>(h->pUser);
    std::lock_guard lock(self->mutex_);
    // Copies by length, so zero bytes inside the payload are kept and the unit outlives the
    // callback's buffer.
    self->units_[ssrc].push_back({sequence, std::string(payload, static_cast<size_t>(length))});
    self->changed_.notify_all();
}

void LinkServer::OnClose(HandleSocket*, int, const char*) {}

bool LinkServer::WaitUnits(int ssrc, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return units_[ssrc].size() >= count; });
}

std::vector<Unit> LinkServer::Units(int ssrc) {
    std::lock_guard lock(mutex_);
    return units_[ssrc];
}

// Returns -1 at once when no client has connected. Otherwise it tries at least once, then every
// millisecond until a send returns more than 0 or about 10 s pass, and returns the last result.
long LinkServer::SendToFirstClient(int ssrc, uint16_t sequence, const std::string& payload) {
    HandleSocket* client = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (clients_.empty()) return -1;
        // The raw pointer is used after the lock is released, so the handlers can take the mutex
        // during the retries; this relies on clients_ keeping its entries.
        client = clients_.front().get();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        long sent = SendToClient(&listen_, client, payload.data(), static_cast<int>(payload.size()),
                                 2, ssrc, 3, 0, 105, sequence);
        if (sent > 0 || std::chrono::steady_clock::now() > deadline) return sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool LinkServer::WaitConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

int LinkServer::Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}

LinkClient::LinkClient(int protocol, uint8_t flags) {
    h_.pConn = &OnConn;
    h_.pClose = &OnClose;
    h_.pData = &OnData;
    h_.flags = flags;
    h_.pUser = this;
    if (CreateSocket(&h_, "0.0.0.0", 0, protocol) != 0)
        throw std::runtime_error("client link did not start");
}

LinkClient::~LinkClient() {
    CloseSocket(&h_);
}

void LinkClient::OnConn(HandleSocket* h, HandleSocket**, const char*) {
    auto* self = static_cast<LinkClient*>(h->pUser);
    std::lock_guard lock(self->mutex_);
    ++self->connections_;
    self->changed_.notify_all();
}

void LinkClient::OnClose(HandleSocket* h, int, const char*) {
    auto* self = static_cast<LinkClient*>(h->pUser);
    std::lock_guard lock(self->mutex_);
    ++self->closes_;
    self->changed_.notify_all();
}

void LinkClient::OnData(HandleSocket* h, const char*, int, int, long, char, unsigned short,
                        const char*) {
    auto* self = static_cast<LinkClient*>(h->pUser);
    std::lock_guard lock(self->mutex_);
    ++self->units_;
    self->changed_.notify_all();
}

bool LinkClient::WaitUnits(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return units_ >= count; });
}

bool LinkClient::Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout) {
    // Send addresses the server by this stored pair, so Connect has to come before it.
    ip_ = ip;
    port_ = port;
    if (StartClient(&h_, ip.c_str(), port, 4000) < 0) return false;
    return WaitConnections(1, timeout);
}

// Counts connections since construction: after a first connect, waiting for a reconnect means
// passing 2.
bool LinkClient::WaitConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

bool LinkClient::WaitCloses(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closes_ >= count; });
}

long LinkClient::Send(int ssrc, uint16_t sequence, const std::string& payload, char payloadType) {
    return SendToServer(ip_.c_str(), port_, &h_, payload.data(), static_cast<int>(payload.size()),
                        2, ssrc, 3, sequence * 3000, payloadType, sequence);
}

}  // namespace quentava::test
