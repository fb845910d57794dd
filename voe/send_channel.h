// The capture module's one send channel and the send codec applied to it. Opening, closing and the
// codec change here only, one at a time under one lock: a bind that meets the delete of the last
// session, or the "output" key, never finds a channel half made or half released. So at most one
// channel is open, and a bind after the list emptied always finds one open when it returns.
//
// Threads: the module's configuration calls. The operations run under the lock and may take as
// long as the engine needs; the session list is only read under it, never held across them (a
// packet in delivery holds the list while the engine's send path holds the channel).
#pragma once

#include <functional>
#include <mutex>

namespace quentava::voe {

class SendChannel {
  public:
    struct Operations {
        std::function<void()> open;   // makes the channel; it starts sending
        std::function<void()> close;  // releases it
        std::function<void(int codec, int bitrate)> apply_codec;
    };

    explicit SendChannel(Operations operations) : operations_(std::move(operations)) {}

    // The next bind applies the codec again, when `list_was_empty` still says so under the lock
    // (initialisation, and a session created into an empty list).
    void ForgetCodec(const std::function<bool()>& list_was_empty);

    // A bind: when the codec differs from the one in force it is applied, and the channel opened
    // unless one is open already; returns the codec number in force.
    int Bind(int codec, int bitrate);

    // After a delete: when `list_empty` still says so under the lock, the codec is forgotten and
    // the channel released unless "output" holds it. True when the list was empty.
    bool SessionsGone(const std::function<bool()>& list_empty);

    // The "output" key: on opens the channel unless one is open; off releases it.
    void SetOutput(bool on);

    bool is_open() const;

  private:
    void Open();   // under lock_
    void Close();  // under lock_

    const Operations operations_;
    mutable std::mutex lock_;
    bool open_ = false;    // guarded by lock_
    bool output_ = false;  // guarded by lock_
    int codec_ = 0;        // guarded by lock_; 0 until a bind applies one
};

}  // namespace quentava::voe
