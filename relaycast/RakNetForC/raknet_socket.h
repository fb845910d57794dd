// RakNetSocket, the base of both link objects (client and server role). It owns what the link
// layer adds on top of the reliable-UDP library: media framing, the choice of ordering channel per
// stream, the bandwidth gate on every media send, NAT discovery with the peer's protocol version,
// and the per-channel statistics text.
//
// Threads: InnerSend, the channel choice and the gate run on the sending thread (one at a time per
// link); NAT messages and connection events on the link manager thread (client) or the server's
// receive thread; GetNatAddrs and SetNatServer on callers' threads. The version table and the NAT
// address are guarded by versionMutex_.
#pragma once

#include <ChannelStatic.h>
#include <RakNetStatistics.h>
#include <RakNetTypes.h>
#include <RakPeerInterface.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "RakNetForC.h"
#include "relaycast/RakNetForC/channel.h"
#include "relaycast/RakNetForC/stream_status.h"
#include "relaycast/util/mutex.h"

namespace relaycast::link {

// The library's address text with ':' and the port, as endpoints and peers are keyed.
std::string AddressKey(const RakNet::SystemAddress& address);

// The per-channel statistics text of a connection: loss in percent and the four counts (divided
// by 5) for priorities or stream kinds 0 to 2.
std::string ChannelStatusText(const ChannelInfo& info);

class RakNetSocket {
  public:
    RakNetSocket() = default;
    RakNetSocket(const RakNetSocket&) = delete;
    RakNetSocket& operator=(const RakNetSocket&) = delete;
    virtual ~RakNetSocket() = default;

    virtual int Start(RakNet::RakPeerInterface* peer, HandleSocket* h) = 0;
    virtual int Connect(const char* ip, int port, int timeoutMs, RakNet::RakPeerInterface* peer,
                        HandleSocket* h) = 0;
    virtual long Send(HandleSocket* h, const char* ip, int port, const char* data, int length,
                      int priority, int ssrc, int reserved, long timestamp, char payloadType,
                      unsigned short sequence) = 0;
    virtual int Stop() = 0;
    virtual int CloseClient(HandleSocket* h, bool notify) = 0;
    virtual int CloseClient(HandleSocket* h, const char* ip, int port) = 0;
    virtual int GetNatAddrs(HandleSocket* h, char* ip, int* port);
    virtual void CleanSendCache(HandleSocket*) {}
    virtual int Heatbeat() { return 0; }
    virtual void Clear(HandleSocket* h, const RakNet::SystemAddress& address);
    virtual const char* GetNetStatusEx(HandleSocket* h, const char* ip, int port) = 0;
    virtual int NeedReconned(HandleSocket*, const char*) { return -5; }
    virtual bool GetNetStatistics(double*, RakNet::RakNetStatistics*, HandleSocket*, const char*,
                                  short) {
        return false;
    }
    virtual long InnerSend(HandleSocket* h, const RakNet::SystemAddress& target, const char* data,
                           int length, int priority, int ssrc, int reserved, long timestamp,
                           char payloadType, unsigned short sequence, bool fromServer);
    // Cuts a receive wait short (the server's thread); the client's manager has its own wake-up.
    virtual void Wake() {}

    void QueryNatInfo(bool force);
    void RequestNatInfo(const unsigned char* data, unsigned length,
                        const RakNet::SystemAddress& sender);
    void ResponseNatInfo(const unsigned char* data, unsigned length, const std::string& sender);
    int SetNatServer(HandleSocket* h, const char* ip, int port);
    int GetRemoteVersion(const char* addr);
    void DropVersion(const std::string& addr);
    const char* InterGetNetStatusEx(const RakNet::SystemAddress& address);

  protected:
    RakNet::RakPeerInterface* peer_ = nullptr;
    StreamStatusManager streams_;
    CChannelManager channels_;

  private:
    // The handle the NAT log lines name; read by the receive thread while an owner may set it.
    std::atomic<HandleSocket*> logHandle_{nullptr};
    LMutex versionMutex_;
    // Guarded by versionMutex_:
    std::string natAddress_;
    int natPort_ = 0;
    std::string natServerIp_;
    uint16_t natServerPort_ = 0;
    int64_t lastNatQuery_ = 0;
    std::map<std::string, uint8_t> versions_;
    std::string statusText_;
};

}  // namespace relaycast::link
