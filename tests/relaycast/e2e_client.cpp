/*
 * Drives one session through the NMR_ functions and turns its callbacks into lists a test can wait
 * on and inspect. Create hands over this object as the user pointer; the static callbacks cast it
 * back, append a record under the mutex and signal the condition variable. The waiting methods
 * sleep on that variable up to a time limit, and the others return copies made under the same
 * mutex.
 */
#include "tests/relaycast/e2e_client.h"

namespace relaycast::test {

int Client::Create(const std::string& cookie) {
    return NMR_CreateWithCookieEx(&handle_, cookie.c_str(), &OnData, &OnEvent, this);
}

Client::~Client() {
    // Runs before the members are destroyed, so the mutex and lists still exist for callbacks
    // arriving during this call.
    if (handle_ > 0) NMR_Destory(handle_);
}

void Client::OnData(int, void* user, const char* data, int length, unsigned ssrc,
                    unsigned timestamp, PlayLoadType type, unsigned short sequence) {
    auto* self = static_cast<Client*>(user);
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    {
        std::lock_guard guard(self->mutex_);
        // The bytes are copied, so the record does not depend on data after the callback returns.
        self->units_.push_back({std::vector<uint8_t>(bytes, bytes + length), ssrc, timestamp, type,
                                sequence, std::chrono::steady_clock::now()});
    }
    // Signalled after the lock is released, so a woken waiter can take the mutex at once.
    self->changed_.notify_all();
}

void Client::OnEvent(int, void* user, _NMR_Event event, const char* json) {
    auto* self = static_cast<Client*>(user);
    {
        std::lock_guard guard(self->mutex_);
        self->events_.push_back({event, json != nullptr ? json : ""});
    }
    self->changed_.notify_all();
}

bool Client::WaitEvent(int id, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        size_t n = 0;
        for (const Event& e : events_)
            n += e.id == id;
        return n >= count;
    });
}

bool Client::WaitUnits(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return units_.size() >= count; });
}

bool Client::WaitUnit(uint32_t ssrc, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        for (const Unit& u : units_) {
            if (u.ssrc == ssrc) return true;
        }
        return false;
    });
}

Client::Unit Client::UnitOf(uint32_t ssrc) {
    std::lock_guard guard(mutex_);
    for (const Unit& u : units_) {
        if (u.ssrc == ssrc) return u;
    }
    // No match gives a zeroed unit with empty bytes.
    return {};
}

std::vector<Client::Unit> Client::Units() {
    std::lock_guard guard(mutex_);
    return units_;
}

std::vector<Client::Event> Client::Events() {
    std::lock_guard guard(mutex_);
    return events_;
}

size_t Client::CountEvents(int id) {
    std::lock_guard guard(mutex_);
    size_t n = 0;
    for (const Event& e : events_)
        n += e.id == id;
    return n;
}

}  // namespace relaycast::test
