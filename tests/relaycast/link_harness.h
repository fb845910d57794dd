// Both ends of a link through the exported interface, on loopback: a client HandleSocket and a
// server role that records every media unit it receives, per stream, with waits on conditions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relaycast/inc/RakNetForC.h"

namespace quentava::test {

struct Unit {
    uint16_t sequence;
    std::string payload;
};

// A free UDP port on loopback for family (AF_INET or AF_INET6).
uint16_t FreeUdpPort(int family);

// Payload of unit sequence of a stream: its length varies, and it says whose it is.
std::string UnitPayload(int ssrc, uint16_t sequence, size_t length);

class LinkServer {
  public:
    // protocol RAK_PROTOCOL_IPV4 or RAK_PROTOCOL_IPV6.
    LinkServer(int protocol, uint16_t port);
    ~LinkServer();

    bool WaitUnits(int ssrc, size_t count, std::chrono::milliseconds timeout);
    std::vector<Unit> Units(int ssrc);
    int Connections();
    bool WaitConnections(int count, std::chrono::milliseconds timeout);
    // Sends a unit to the first client that connected. The link layer records an accepted client
    // only after its pConn has returned, so a send right after the connection is retried until
    // the client is known, for up to 10 s; -1 when there is none.
    long SendToFirstClient(int ssrc, uint16_t sequence, const std::string& payload);

  private:
    static void OnConn(HandleSocket* h, HandleSocket** accepted, const char* addr);
    static void OnData(HandleSocket* h, const char* payload, int length, int ssrc, long timestamp,
                       char payloadType, unsigned short sequence, const char* addr);
    static void OnClose(HandleSocket* h, int messageId, const char* addr);

    HandleSocket listen_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<HandleSocket>> clients_;
    std::map<int, std::vector<Unit>> units_;
    int connections_ = 0;
};

class LinkClient {
  public:
    LinkClient(int protocol, uint8_t flags = 0);
    ~LinkClient();

    // Connects to ip:port and waits for the connection.
    bool Connect(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout);
    bool WaitConnections(int count, std::chrono::milliseconds timeout);
    bool WaitCloses(int count, std::chrono::milliseconds timeout);
    long Send(int ssrc, uint16_t sequence, const std::string& payload, char payloadType = 105);
    // Units that came from the server.
    bool WaitUnits(size_t count, std::chrono::milliseconds timeout);
    HandleSocket* handle() { return &h_; }
    const std::string& ip() const { return ip_; }
    uint16_t port() const { return port_; }

  private:
    static void OnConn(HandleSocket* h, HandleSocket** accepted, const char* addr);
    static void OnClose(HandleSocket* h, int messageId, const char* addr);
    static void OnData(HandleSocket* h, const char* payload, int length, int ssrc, long timestamp,
                       char payloadType, unsigned short sequence, const char* addr);

    HandleSocket h_{};
    size_t units_ = 0;
    std::string ip_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connections_ = 0;
    int closes_ = 0;
};

}  // namespace quentava::test
