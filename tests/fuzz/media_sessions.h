// Media sessions for fuzz targets, over the tests' fake link: two registries with a quiet log,
// one as the library starts and one in the vendor mode that the transport module always sets, and
// sessions registered on both of their links the way the server answers. A marker unit after each
// input shows that the session thread has handled everything handed to it before; a session that
// an input made invalid (the server may say so) is built anew.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "relaycast/NorviMediaRtp/manager.h"
#include "tests/relaycast/fake_link.h"

namespace quentava::fuzz {

// The ssrc of the markers; inputs may use any other.
inline constexpr uint32_t kSessionMarkerSsrc = 0x7E7E7E7E;

class MediaSessions {
  public:
    MediaSessions();
    ~MediaSessions();
    MediaSessions(const MediaSessions&) = delete;
    MediaSessions& operator=(const MediaSessions&) = delete;

    relaycast::nmr::OrrinMediaManager& manager(bool vendor = false) {
        return *sides_[vendor].manager;
    }
    relaycast::test::FakeLink& link() { return relaycast::test::FakeLink::Get(); }
    relaycast::nmr::Callbacks callbacks(bool vendor = false);

    struct Registered {
        bool vendor = false;
        int handle = 0;
        int port = 0;
        HandleSocket* first = nullptr;
        HandleSocket* second = nullptr;
    };
    // A session for one endpoint on 127.0.0.1:port, `extra` members added to its cookie, connected
    // and registered on both links; aborts when that does not happen.
    Registered Register(int port, const std::string& extra, bool vendor = false);

    // Hands one unit to the session as its server sent it, then waits until the session has
    // handled it. False when the session is invalid afterwards: it has been destroyed.
    bool Deliver(const Registered& session, HandleSocket* link, std::span<const uint8_t> unit,
                 uint32_t ssrc, uint8_t type, uint16_t sequence, uint32_t timestamp);

    // Sends of the sessions are recorded by the fake link; this drops them.
    void ForgetSent() { link().ClearSent(); }

  private:
    // A registry and what its callbacks are given.
    struct Side {
        MediaSessions* owner = nullptr;
        bool vendor = false;
        std::unique_ptr<relaycast::nmr::OrrinMediaManager> manager;
    };
    // A session, as its callbacks name it.
    struct Named {
        bool vendor = false;
        int handle = 0;
        bool operator==(const Named&) const = default;
    };

    static void OnData(int handle, void* user, const char*, int, unsigned ssrc, unsigned,
                       PlayLoadType, unsigned short sequence);
    static void OnEvent(int handle, void* user, _NMR_Event event, const char*);
    static void ForwardBandwidth(HandleSocket* h, const char* addr, int bandwidth, int* maxOut,
                                 unsigned char up);

    static inline MediaSessions* current_ = nullptr;
    std::array<Side, 2> sides_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Named marker_;  // the session of the last marker seen
    uint16_t markerSequence_ = 0;
    Named invalid_;  // the last session the server called invalid
    uint16_t nextMarker_ = 0;
};

}  // namespace quentava::fuzz
