// RakNetClient, the link object of the client role: a table of server endpoints that it connects
// and reconnects with a growing back-off, the receive step that dispatches what the peer received
// to the HandleSocket's handlers, and the endpoint lookup of each send.
//
// The receive step and every handler call run on the link manager thread; Connect, Send,
// NeedReconned, CleanSendCache, CloseClient and the statistics run on callers' threads. They share
// the endpoint table under endpointMutex_, which is recursive because the connection check calls
// Connect while it holds it. No lock is held while a handler runs or a framed send goes out.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "relaycast/RakNetForC/raknet_socket.h"
#include "relaycast/util/time_diff.h"

namespace relaycast::link {

struct ConnSession {
    std::string m_sServerIp;
    int m_nServerPort = 0;
    int timeoutMs = 4000;
    int64_t lastAttempt = 0;  // seconds since the epoch
    bool connected = false;
    int attempts = 0;  // 0 to 20
    RakNet::SystemAddress address;
};

// The back-off of connect attempts: after k attempts (1 to 20) the next is due 3k + 5 seconds after
// the previous one; a clock that went back makes it due at once.
inline bool AttemptDue(int64_t now, int64_t lastAttempt, int attempts) {
    return now < lastAttempt || now - lastAttempt >= 3 * attempts + 5;
}
// The attempt count after one more attempt: the twenty-first starts the count again.
inline int NextAttemptCount(int attempts) {
    return attempts + 1 >= 21 ? 0 : attempts + 1;
}

class RakNetClient final : public RakNetSocket {
  public:
    static constexpr int kConnectTimeoutMs = 4000;

    RakNetClient();
    ~RakNetClient() override;

    int Start(RakNet::RakPeerInterface*, HandleSocket*) override { return 0; }
    int Connect(const char* ip, int port, int timeoutMs, RakNet::RakPeerInterface* peer,
                HandleSocket* h) override;
    long Send(HandleSocket* h, const char* ip, int port, const char* data, int length, int priority,
              int ssrc, int reserved, long timestamp, char payloadType,
              unsigned short sequence) override;
    int Stop() override { return CloseClient(m_pHandleSocket.load(), true); }
    int CloseClient(HandleSocket* h, bool notify) override;
    int CloseClient(HandleSocket* h, const char* ip, int port) override;
    void CleanSendCache(HandleSocket* h) override;
    int Heatbeat() override;
    const char* GetNetStatusEx(HandleSocket* h, const char* ip, int port) override;
    int NeedReconned(HandleSocket* h, const char* addr) override;
    bool GetNetStatistics(double* rtt, RakNet::RakNetStatistics* out, HandleSocket* h,
                          const char* ip, short port) override;

    // Handlers stop being called once the owner has closed the link.
    void StopDispatch() { dispatching_ = false; }
    // The clock of the back-off, in seconds; tests set their own.
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

  private:
    void OnConnected(HandleSocket* h, const RakNet::Packet& packet, const std::string& addr,
                     int id);
    void OnLost(HandleSocket* h, const RakNet::Packet& packet, const std::string& addr, int id);
    // The packet stays the caller's; a handler that keeps the message takes only its bytes.
    void Deliver(HandleSocket* h, RakNet::Packet* packet, const std::string& addr);

    std::atomic<HandleSocket*> m_pHandleSocket{nullptr};
    std::atomic<bool> dispatching_{true};
    LMutex endpointMutex_;
    // Guarded by endpointMutex_:
    std::map<std::string, ConnSession> endpoints_;
    RakNet::SystemAddress lastServer_;
    int64_t lastHeartbeatLine_ = 0;  // manager thread only
    bool logNextMessage_ = false;    // manager thread only
    CTimeDiff handlerTimer_;
    std::function<int64_t()> now_;
};

}  // namespace relaycast::link
