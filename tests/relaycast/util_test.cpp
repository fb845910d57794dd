// The utility classes both halves of Relaycast share.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <unistd.h>

#include "relaycast/util/calendar_time.h"
#include "relaycast/util/mutex.h"
#include "relaycast/util/ref_obj.h"
#include "relaycast/util/thread.h"

namespace {

// Sets the zone for one scope and puts the old one back. TZ belongs to the whole process, so a
// test that left it changed would affect those after it.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        const char* old = getenv("TZ");
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (old != nullptr) saved_ = old;
        // Tells an unset TZ from an empty one, so that the destructor can restore either.
        had_ = old != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST(CalendarTime, EpochInAZoneEightHoursEast) {
    // POSIX counts the offset westwards, so UTC-8 lies eight hours east and the epoch reads 08:00
    // there.
    TimeZone zone("UTC-8");
    const DTime t(0);
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.millisecond, 0);
    EXPECT_EQ(t.weekday, 4);
    EXPECT_EQ(DTime::GetTimeZone(), 8 * 3600 * 1000);
}

TEST(CalendarTime, AddingASecondCrossesIntoTheNewYear) {
    TimeZone zone("UTC");
    DTime t;
    t.year = 2025;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
    t.millisecond = 500;
    // 23:59:59.500 plus 1000 ms carries through every field up to the year and keeps the 500 ms.
    t += 1000;
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.millisecond, 500);
}

TEST(CalendarTime, ComparisonIgnoresTheWeekdayAndSeesMilliseconds) {
    DTime a(1577836800000), b = a;
    b.weekday = (a.weekday + 1) % 7;
    EXPECT_EQ(a, b);
    b.millisecond = 1;
    EXPECT_GT(b, a);
    EXPECT_LT(a, b);
}

// Counts its passes; what each returns is the test's.
class Worker : public LThread {
  public:
    // Stops here and not in the base destructor, as the thread calls heartbeat() and uses these
    // members, which are gone by then.
    ~Worker() override { Stop(); }
    int heartbeat() override {
        ++passes;
        return result.load();
    }
    void finish() override { ++finishes; }
    std::atomic<int> passes{0};
    std::atomic<int> finishes{0};
    std::atomic<int> result{0};
};

// Polls for about two seconds at least, then gives the condition one last look, so a late success
// still counts.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i)
        usleep(1000);
    return done();
}

TEST(PollingThread, StopOfANeverStartedThreadReturnsAtOnce) {
    Worker worker;
    EXPECT_EQ(worker.Stop(), 0);
    EXPECT_EQ(worker.State(), LThread::kStopped);
}

TEST(PollingThread, NegativeHeartbeatEndsTheThreadWithoutFinish) {
    Worker worker;
    worker.result = -1;
    ASSERT_EQ(worker.Start(), 0);
    // The thread gets no further than kStopping by itself; Stop() brings it to kStopped.
    ASSERT_TRUE(WaitFor([&] { return worker.State() == LThread::kStopping; }));
    EXPECT_EQ(worker.Stop(), 0);
    EXPECT_EQ(worker.State(), LThread::kStopped);
    EXPECT_EQ(worker.passes, 1);
    EXPECT_EQ(worker.finishes, 0);
}

TEST(PollingThread, WakeCutsTheIdleSleepShortAndStopRunsFinish) {
    Worker worker;
    // A minute is far beyond the limit of WaitFor, so a second pass in time can only come from
    // Wake().
    worker.SetIdleSleep(60000);
    ASSERT_EQ(worker.Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return worker.passes == 1; }));
    worker.Wake();
    EXPECT_TRUE(WaitFor([&] { return worker.passes >= 2; }));
    worker.Stop();  // does not wait out the minute
    EXPECT_EQ(worker.finishes, 1);
}

// A worker that ends itself from its heartbeat, by Stop() or by destroying itself: a thread
// cannot join itself, and that used to end the process.
class SelfEnding : public LThread {
  public:
    enum class How { Stop, Destroy };
    // gone belongs to the test and outlives the worker, so it can be read after the worker has
    // deleted itself.
    SelfEnding(How how, std::atomic<bool>& gone) : how_(how), gone_(gone) {}
    ~SelfEnding() override {
        Stop();
        gone_ = true;
    }
    // Once Start() has returned: it still writes the thread's handle while the thread runs.
    std::atomic<bool> go{false};
    int heartbeat() override {
        if (!go) return 0;
        if (how_ == How::Destroy) {
            // Nothing of the object may be touched after this, so the function returns at once.
            delete this;
            return 0;
        }
        EXPECT_EQ(Stop(), 0);
        return 0;
    }

  private:
    How how_;
    std::atomic<bool>& gone_;
};

TEST(PollingThread, StopOrDestructionOnItsOwnThreadLeavesTheProcessRunning) {
    std::atomic<bool> gone{false};
    {
        SelfEnding worker(SelfEnding::How::Stop, gone);
        ASSERT_EQ(worker.Start(), 0);
        worker.go = true;
        ASSERT_TRUE(WaitFor([&] { return worker.State() != LThread::kRunning; }));
        EXPECT_EQ(worker.Stop(), 0);  // from here the thread is joined
        EXPECT_EQ(worker.State(), LThread::kStopped);
    }
    // The first worker's destructor has set it, and the wait below would otherwise pass at once.
    gone = false;
    auto* worker = new SelfEnding(SelfEnding::How::Destroy, gone);
    ASSERT_EQ(worker->Start(), 0);
    worker->go = true;
    EXPECT_TRUE(WaitFor([&] { return gone.load(); }));
}

TEST(RecursiveMutex, LockAndUnlockGiveThePosixResult) {
    LMutex mutex;
    EXPECT_EQ(mutex.Unlock(), EPERM);  // held by no one
    EXPECT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Lock(), 0);  // recursive
    // Two locks need two unlocks; the third finds no owner and fails like the first.
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), EPERM);
}

TEST(PollingThread, SleepMsLastsAtLeastItsTime) {
    const uint64_t start = DTime::GetTick64();
    LThread::SleepMs(10);
    EXPECT_GE(DTime::GetTick64() - start, 10u);
}

struct Tracked : DRefObj {
    explicit Tracked(int& destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { ++destroyed_; }
    // A reference to the test's counter, which can still be read once the object is destroyed.
    int& destroyed_;
};

TEST(RefHandle, TheLastHandleDestroysTheObject) {
    int destroyed = 0;
    DRef<Tracked> first(new Tracked(destroyed));
    {
        // The copy shares the object and raises the count to 2; leaving the scope drops it to 1
        // without destroying anything.
        DRef<Tracked> second = first;
        EXPECT_EQ(first->RefCount(), 2);
    }
    EXPECT_EQ(destroyed, 0);
    first.reset();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
