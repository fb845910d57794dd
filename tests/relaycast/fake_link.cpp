#include "tests/relaycast/fake_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "relaycast/NorviMediaRtp/media_control.h"

namespace relaycast::test {

struct Calls {
    static FakeLink& L() { return FakeLink::Get(); }

    static int CreateSocket(HandleSocket* h, const char*, int localPort, int protocol) {
        auto& l = L();
        std::lock_guard guard(l.mutex_);
        if (l.sockets_.contains(h)) return -1;
        if ((h->flags & RAK_FLAG_BANDWIDTH_GATE) != 0 && l.failSecondLinks) return 5;
        l.sockets_[h] = {localPort, protocol, "", 0, false};
        l.changed_.notify_all();
        return 0;
    }
    static int StartClient(HandleSocket* h, const char* ip, int port, int) {
        auto& l = L();
        std::lock_guard guard(l.mutex_);
        auto it = l.sockets_.find(h);
        if (it == l.sockets_.end()) return -1;
        it->second.serverIp = ip;
        it->second.serverPort = port;
        it->second.started = true;
        l.changed_.notify_all();
        return 0;
    }
    static long SendToServer(const char* ip, int port, HandleSocket* h, const char* data,
                             int length, int priority, int ssrc, int, long timestamp, char type,
                             unsigned short sequence) {
        auto& l = L();
        if (l.throwOnSend) throw std::runtime_error("the test link refuses to send");
        std::lock_guard guard(l.mutex_);
        if (!l.sockets_.contains(h)) return -1;
        auto* bytes = reinterpret_cast<const uint8_t*>(data);
        l.sent_.push_back({ip, port, h, std::vector<uint8_t>(bytes, bytes + length), priority,
                           static_cast<uint32_t>(ssrc), static_cast<uint32_t>(timestamp),
                           static_cast<uint8_t>(type), sequence});
        l.changed_.notify_all();
        return l.sendResult;
    }
    static int CloseSocket(HandleSocket* h) {
        auto& l = L();
        std::lock_guard guard(l.mutex_);
        l.changed_.notify_all();
        return l.sockets_.erase(h) != 0 ? 0 : -1;
    }
    static void MemFree(HandleSocket*, void* packet) {
        auto& l = L();
        std::lock_guard guard(l.mutex_);
        if (l.packets_.erase(packet) != 0) delete static_cast<std::vector<uint8_t>*>(packet);
        l.changed_.notify_all();
    }
    static int GetNatAddrs(HandleSocket*, char* ip, int* port) {
        std::snprintf(ip, 64, "203.0.113.7");
        *port = 4242;
        return 0;
    }
    static const char* GetNetStatus(HandleSocket*, HandleSocket*) { return ""; }
    static void CleanSendCache(HandleSocket*, HandleSocket*) {}
    static void SetBandwidthEvent(RakBandwidthEvent callback) { L().bandwidth = callback; }
    static void SetLogPath(const char*) {}
    static void SetLogFileMaxSize(unsigned) {}
    static int SetSendingMode(void*) { return 0; }
    static const char* Version() { return "4.110767 "; }
    static uint64_t Now() { return L().now.load(); }
};

FakeLink& FakeLink::Get() {
    static FakeLink link;
    return link;
}

nmr::LinkApi FakeLink::Api() {
    return {&Calls::CreateSocket,      &Calls::StartClient,
            &Calls::SendToServer,      &Calls::CloseSocket,
            &Calls::MemFree,           &Calls::GetNatAddrs,
            &Calls::GetNetStatus,      &Calls::CleanSendCache,
            &Calls::SetBandwidthEvent, &Calls::SetLogPath,
            &Calls::SetLogFileMaxSize, &Calls::SetSendingMode,
            &Calls::Version,           &Calls::Now};
}

void FakeLink::Reset() {
    std::lock_guard guard(mutex_);
    sockets_.clear();
    sent_.clear();
    failSecondLinks = false;
    sendResult = 1;
    throwOnSend = false;
}

int FakeLink::Deliver(HandleSocket* h, std::vector<uint8_t> payload, uint32_t ssrc, uint8_t type,
                      uint16_t sequence, uint32_t timestamp) {
    auto* packet = new std::vector<uint8_t>(std::move(payload));
    {
        std::lock_guard guard(mutex_);
        packets_.insert(packet);
        lastPayload_ = packet->data();
    }
    int kept = h->pDataEx(packet, h, reinterpret_cast<const char*>(packet->data()),
                          static_cast<int>(packet->size()), static_cast<int>(ssrc),
                          static_cast<long>(timestamp), static_cast<char>(type), sequence,
                          "127.0.0.1:7000");
    if (kept != 0) Calls::MemFree(h, packet);
    return kept;
}

bool FakeLink::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

SentUnit FakeLink::WaitSent(const std::function<bool(const SentUnit&)>& pred) {
    SentUnit found{};
    bool ok = WaitUntil([&] {
        std::lock_guard guard(mutex_);
        for (const SentUnit& unit : sent_) {
            if (pred(unit)) {
                found = unit;
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(ok) << "no such unit was sent";
    return found;
}

std::vector<SentUnit> FakeLink::Sent() {
    std::lock_guard guard(mutex_);
    return sent_;
}

void FakeLink::ClearSent() {
    std::lock_guard guard(mutex_);
    sent_.clear();
}

std::map<HandleSocket*, FakeSocket> FakeLink::Sockets() {
    std::lock_guard guard(mutex_);
    return sockets_;
}

bool FakeLink::Registered(HandleSocket* h) {
    std::lock_guard guard(mutex_);
    return sockets_.contains(h);
}

HandleSocket* FakeLink::LinkTo(int serverPort, bool second) {
    std::lock_guard guard(mutex_);
    for (auto& [h, socket] : sockets_) {
        bool isSecond = (h->flags & RAK_FLAG_BANDWIDTH_GATE) != 0;
        if (socket.started && socket.serverPort == serverPort && isSecond == second) return h;
    }
    return nullptr;
}

size_t FakeLink::LivePackets() {
    std::lock_guard guard(mutex_);
    return packets_.size();
}

std::vector<uint8_t> ServerPacket(uint32_t action, const std::string& body) {
    nmr::MediaControlPacket packet(action);
    packet.AddBody(body);
    auto wire = packet.wire();
    return {wire.begin(), wire.end()};
}

}  // namespace relaycast::test
