#include "platform/main_queue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quentava::platform {
namespace {

using namespace std::chrono_literals;

TEST(MainQueue, SyncFromAnotherThreadRunsOnTheMainThreadAndWaitsForIt) {
    MainQueue queue;  // made here: this thread is its main thread
    std::thread::id ran_on;
    bool returned = false;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        returned = queue.Sync([&] { ran_on = std::this_thread::get_id(); });
        done = true;
    });
    while (!done)
        queue.RunDue();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainQueue, ClosingReleasesWaitersAndRefusesLaterWork) {
    MainQueue queue;
    std::atomic<int> finished = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            EXPECT_FALSE(queue.Sync([] { ADD_FAILURE() << "ran after close"; }));
            ++finished;
        });
    }
    // Close while they wait (or before they queue: both must return false).
    std::this_thread::sleep_for(20ms);
    queue.Close();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(finished, 3);
    EXPECT_FALSE(queue.Async([] {}));
    EXPECT_FALSE(queue.Sync([] {}));
    queue.RunDue();  // runs nothing
}

TEST(MainQueue, DelayedTasksRunWhenDueInTimeOrder) {
    MainQueue queue;
    auto start = MainQueue::Clock::now();
    std::vector<int> order;
    queue.After(start + 20ms, [&] { order.push_back(2); });
    queue.After(start + 10ms, [&] { order.push_back(1); });
    queue.Async([&] { order.push_back(0); });
    queue.RunDue(start);
    EXPECT_EQ(order, (std::vector<int>{0}));
    queue.RunDue(start + 30ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// What the sleeping main loop relies on: work from another thread makes the wake descriptor
// readable, and the queue names the time it must run again.
TEST(MainQueue, WorkFromAnotherThreadWakesTheLoopAndTheNextDueTimeIsKnown) {
    MainQueue queue;
    auto readable = [&] {
        pollfd wake{queue.wake_fd(), POLLIN, 0};
        return poll(&wake, 1, 0) == 1;
    };
    auto start = MainQueue::Clock::now();
    EXPECT_FALSE(queue.NextDue(start));
    EXPECT_FALSE(readable());

    std::thread([&] { queue.After(start + 50ms, [] {}); }).join();
    EXPECT_TRUE(readable());
    EXPECT_EQ(queue.NextDue(start), start + 50ms);
    queue.ClearWake();
    EXPECT_FALSE(readable());

    std::thread([&] { queue.Async([] {}); }).join();
    EXPECT_TRUE(readable());
    EXPECT_EQ(queue.NextDue(start), start) << "a ready task is due at once";
    queue.ClearWake();
    queue.RunDue(start + 60ms);
    EXPECT_FALSE(queue.NextDue(start));
}

}  // namespace
}  // namespace quentava::platform
