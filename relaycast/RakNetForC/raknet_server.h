// RakNetServer, the link object of the server role: it accepts clients on the listening handle's
// peer, lets the listening handle's owner give each client a HandleSocket of its own (through
// pConn), delivers their media messages, sends to them with the framing, channels and gate of the
// socket base, and answers their NAT queries. Its own receive thread calls every handler; the
// client lock is released around pConn and pClose. No shipped caller starts a server.
#pragma once

#include <map>
#include <string>

#include "relaycast/RakNetForC/raknet_socket.h"
#include "relaycast/RakNetForC/video_seq.h"
#include "relaycast/util/thread.h"

namespace relaycast::link {

struct SessionClient {
    HandleSocket* handle = nullptr;
    RakNet::SystemAddress address;
    std::map<int, DRef<VideoSeq>> videoSeqs;  // no operation of the system adds one
};

class RakNetServer final : public RakNetSocket, private LThread {
  public:
    static constexpr int kStopWaitMs = 5000;

    RakNetServer() { SetIdleSleep(2); }
    ~RakNetServer() override;

    int Start(RakNet::RakPeerInterface* peer, HandleSocket* listening) override;
    int Connect(const char*, int, int, RakNet::RakPeerInterface*, HandleSocket*) override {
        return -1;
    }
    long Send(HandleSocket* client, const char* ip, int port, const char* data, int length,
              int priority, int ssrc, int reserved, long timestamp, char payloadType,
              unsigned short sequence) override;
    int Stop() override;
    int CloseClient(HandleSocket* client, bool notify) override;
    int CloseClient(HandleSocket*, const char*, int) override { return 0; }
    void CleanSendCache(HandleSocket* client) override;
    void Clear(HandleSocket* client, const RakNet::SystemAddress& address) override;
    const char* GetNetStatusEx(HandleSocket*, const char*, int) override { return nullptr; }
    int NeedReconned(HandleSocket* client, const char* addr) override;
    bool GetNetStatistics(double* rtt, RakNet::RakNetStatistics* out, HandleSocket* client,
                          const char*, short) override;
    void Wake() override { LThread::Wake(); }
    using LThread::OnOwnThread;  // the receive thread, which calls every handler
    using LThread::SignalStop;

    void CloseAllClient(bool notify);

  private:
    int heartbeat() override;
    void Dispatch(RakNet::Packet* packet);
    void OnNewConnection(const RakNet::Packet& packet, const std::string& addr);
    void OnDisconnection(const RakNet::Packet& packet, const std::string& addr);
    void OnLost(const RakNet::Packet& packet, const std::string& addr, int id);
    // Forgets a client: its gate, its channels and its version entry.
    void Forget(const SessionClient& client, const std::string& addr);

    HandleSocket* listening_ = nullptr;
    LMutex clientMutex_;
    // Guarded by clientMutex_:
    std::map<std::string, SessionClient> byAddress_;
    std::map<HandleSocket*, SessionClient> byHandle_;
};

}  // namespace relaycast::link
