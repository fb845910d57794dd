// The capture module's send channel: one at a time, whatever the order in which binds, deletes and
// the "output" key meet.
#include "voe/send_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quentava::voe {
namespace {

// An engine whose release of a channel waits until the test lets it finish.
class SlowEngine {
  public:
    SendChannel::Operations operations() {
        return {[this] { Opened(); }, [this] { Close(); }, [](int, int) {}};
    }
    void HoldCloses() { hold_ = true; }
    void WaitUntilClosing() {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return closing_; });
    }
    void FinishClose() {
        std::lock_guard guard(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    int open() const { return open_; }
    int most_open() const { return most_open_; }

  private:
    void Opened() { most_open_ = std::max(most_open_.load(), ++open_); }
    void Close() {
        std::unique_lock guard(mutex_);
        closing_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return !hold_; });
        closing_ = false;
        --open_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;     // guarded by mutex_
    bool closing_ = false;  // guarded by mutex_
    std::atomic<int> open_{0};
    std::atomic<int> most_open_{0};
};

// The last session is deleted while a new one is created and bound: the bind waits for the release
// and then opens the one channel afresh.
TEST(SendChannel, ABindDuringTheLastReleaseOpensOneChannelAfterIt) {
    SlowEngine engine;
    SendChannel channel(engine.operations());
    channel.ForgetCodec([] { return true; });
    ASSERT_EQ(channel.Bind(3, 24000), 3);
    ASSERT_EQ(engine.open(), 1);

    engine.HoldCloses();
    std::thread deleter([&] { EXPECT_TRUE(channel.SessionsGone([] { return true; })); });
    engine.WaitUntilClosing();
    std::mutex mutex;
    std::condition_variable bound_cv;
    bool bound = false;
    std::thread binder([&] {
        channel.ForgetCodec([] { return true; });  // created into the emptied list
        EXPECT_EQ(channel.Bind(3, 24000), 3);
        std::lock_guard guard(mutex);
        bound = true;
        bound_cv.notify_all();
    });
    {
        // While the release runs the bind cannot finish; given a moment it would, if it could.
        std::unique_lock guard(mutex);
        EXPECT_FALSE(bound_cv.wait_for(guard, std::chrono::milliseconds(200), [&] {
            return bound;
        })) << "the bind went ahead while the channel was being released";
    }
    engine.FinishClose();
    deleter.join();
    binder.join();
    EXPECT_EQ(engine.open(), 1);
    EXPECT_EQ(engine.most_open(), 1);
    EXPECT_TRUE(channel.is_open());
}

// "output" holds the channel across the last delete and shares it with a bind; clearing it closes.
TEST(SendChannel, OutputAndBindsShareTheOneChannel) {
    SlowEngine engine;
    SendChannel channel(engine.operations());
    channel.ForgetCodec([] { return true; });
    channel.SetOutput(true);
    EXPECT_EQ(channel.Bind(1, 32000), 1);
    EXPECT_EQ(engine.most_open(), 1);
    EXPECT_TRUE(channel.SessionsGone([] { return true; }));
    EXPECT_EQ(engine.open(), 1) << "output holds the channel";
    channel.SetOutput(false);
    EXPECT_EQ(engine.open(), 0);
    EXPECT_FALSE(channel.SessionsGone([] { return false; })) << "sessions remain";
}

}  // namespace
}  // namespace quentava::voe
