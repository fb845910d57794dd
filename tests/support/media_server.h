// A small media server for tests, on the link layer's server role. It answers the registration of
// both links, the frame-info switch, the wanted set and the delay probe; forwards each received
// stream to every client that asked for it (re-enciphered with that client's cipher); and records
// every control packet and media unit it received. Tests can make it send any action.
//
// The link layer calls its handlers on the server link's receive thread; the test's threads read
// what it recorded. One lock guards everything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "relaycast/NorviMediaRtp/cipher.h"
#include "relaycast/inc/RakNetForC.h"

namespace quentava::test {

struct ServerControl {
    std::string peer;  // the registration key of the client that sent it
    uint32_t action;
    std::string body;  // deciphered
    bool secondLink;
};

struct ServerMedia {
    std::string peer;
    uint32_t ssrc;
    uint8_t type;
    uint16_t sequence;
    uint32_t timestamp;
    std::vector<uint8_t> wire;  // as it arrived, still enciphered
};

struct ServerOptions {
    int port = 0;         // 0: a free port
    int cipherType = 0;   // of the cookies the server hands out
    std::string keyText;  // SM4 key text of those cookies
    bool answerRegistration = true;
    bool recordMedia = true;  // false: media units are forwarded only, for a server that runs long
};

class MediaServer {
  public:
    explicit MediaServer(ServerOptions options = {});
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    bool ok() const { return port_ != 0; }
    int port() const { return port_; }

    // A cookie for one client of this server; name tells clients apart.
    std::string Cookie(const std::string& name, const std::string& extraJson = "") const;

    // Sends one media-control packet to the named client's first link, enciphered as that client
    // deciphers. False when the client is not registered.
    bool SendAction(const std::string& peer, uint32_t action, const std::string& body);
    // Closes the connections of the named client, as a server restart would.
    void Drop(const std::string& peer);

    std::vector<ServerControl> Controls();
    std::vector<ServerMedia> Media();
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitControl(const std::string& peer, uint32_t action, size_t count = 1);
    size_t CountControls(const std::string& peer, uint32_t action);
    bool Registered(const std::string& peer);

  private:
    struct Connection;
    struct Peer;

    static void OnConnect(HandleSocket* listening, HandleSocket** accepted, const char* addr);
    static void OnClose(HandleSocket* client, int messageId, const char* addr);
    static int OnData(void* packet, HandleSocket* client, const char* payload, int length, int ssrc,
                      long timestamp, char type, unsigned short sequence, const char* addr);

    void Control(Connection& from, const uint8_t* data, size_t length);
    void Forward(Peer& from, uint32_t ssrc, uint8_t type, uint16_t sequence, uint32_t timestamp,
                 const uint8_t* data, size_t length);
    void Answer(Connection& to, uint32_t action, const std::string& body);
    Peer& PeerFor(const std::string& key);

    ServerOptions options_;
    HandleSocket listening_{};
    int port_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<HandleSocket*, std::unique_ptr<Connection>> connections_;  // kept until the end
    std::map<std::string, std::unique_ptr<Peer>> peers_;
    std::vector<ServerControl> controls_;
    std::vector<ServerMedia> media_;
    uint16_t sequence_ = 0;
};

}  // namespace quentava::test
