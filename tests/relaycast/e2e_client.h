// One client of the real session interface, recording what its callbacks receive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::test {

// Callbacks hold the object's address, so it must outlive its session; the mutex member already
// rules out copying and moving.
class Client {
  public:
    struct Unit {
        std::vector<uint8_t> bytes;
        uint32_t ssrc;
        uint32_t timestamp;
        int type;
        uint16_t sequence;
        // Arrival time on the steady clock, unaffected by changes to the system time.
        std::chrono::steady_clock::time_point at;
    };
    struct Event {
        int id;
        std::string json;
    };

    // 0 when the session was created.
    int Create(const std::string& cookie);
    ~Client();

    int handle() const { return handle_; }
    // Counts from the client's creation, not from the call: an event already received satisfies
    // it, and waiting for a second one needs count 2.
    bool WaitEvent(int id, size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool WaitUnits(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitUnit(uint32_t ssrc, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The first unit received for ssrc.
    Unit UnitOf(uint32_t ssrc);
    std::vector<Unit> Units();
    std::vector<Event> Events();
    size_t CountEvents(int id);

    static void OnData(int handle, void* user, const char* data, int length, unsigned ssrc,
                       unsigned timestamp, PlayLoadType type, unsigned short sequence);
    static void OnEvent(int handle, void* user, _NMR_Event event, const char* json);

  private:
    // Stays 0 until a session is created; the destructor destroys only a positive handle.
    int handle_ = 0;
    // Guards units_ and events_, which only grow, in order of arrival.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Unit> units_;
    std::vector<Event> events_;
};

}  // namespace relaycast::test
