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
#include <optional>
#include <set>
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
    static constexpr size_t kReportedDownLimit = 1024;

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
    // An endpoint's key is the library's own text of its address with ':' and the port, so that
    // every way of writing one endpoint (a host name, "127.1", an IPv6 text of another form) finds
    // the same record; one that the library cannot read or resolve keys by the caller's text. Every
    // path that looks an endpoint up makes its key here.
    struct Endpoint {
        std::string key;
        std::optional<RakNet::SystemAddress> address;  // none: not resolved
    };
    // The library's reading of ip and port, in the family of the socket that a connect uses.
    static Endpoint Resolve(RakNet::RakPeerInterface* peer, const char* ip, int port);
    // As Resolve, but an endpoint written as a connect wrote it is found without the resolver, so
    // that a send to a host name does not ask for it each time. Takes the endpoint lock briefly.
    Endpoint FindEndpoint(const char* ip, int port);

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
    // Addresses whose loss has been handled and that neither connected nor were attempted since.
    std::set<std::string> reportedDown_;
    // The caller's text ("%s:%d") of each resolved connect, to its key.
    std::map<std::string, std::string> keyOfText_;
    RakNet::SystemAddress lastServer_;
    int64_t lastHeartbeatLine_ = 0;  // manager thread only
    bool logNextMessage_ = false;    // manager thread only
    CTimeDiff handlerTimer_;
    std::function<int64_t()> now_;
};

}  // namespace relaycast::link
