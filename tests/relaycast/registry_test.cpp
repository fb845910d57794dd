// The handle registry: handles, cookie ownership, result codes and the release grace period.
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "relaycast/NorviMediaRtp/guard.h"
#include "tests/relaycast/session_fixture.h"
#include "tests/support/wakeups.h"

namespace relaycast::test {
namespace {

using Registry = SessionTest;

TEST_F(Registry, HandlesCountUpAndCookiesAreOwned) {
    std::string a = OneEndpoint(), b = CookieFor(R"({"raknet":[{"ip":"h","port":7001}]})");
    EXPECT_EQ(Create(a), 2);
    EXPECT_EQ(Create(b), 3);
    int handle = -5;
    EXPECT_EQ(manager_->CreateWithCookie(&handle, a.c_str(), Plain()), 1);
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(manager_->Destroy(2), 0);
    EXPECT_EQ(manager_->Destroy(2), 1);
    EXPECT_EQ(Create(a), 4);

    EXPECT_EQ(manager_->ResetCookie(4, a.c_str()), 1);   // its own text
    EXPECT_EQ(manager_->ResetCookie(99, b.c_str()), 1);  // owned by 3, before the handle check
    std::string c = CookieFor(R"({"raknet":[{"ip":"h","port":7002}]})");
    EXPECT_EQ(manager_->ResetCookie(99, c.c_str()), 10);
    EXPECT_EQ(manager_->ResetCookie(4, "%%%"), 101);
}

TEST_F(Registry, RefusedCreationsAndUnknownHandles) {
    std::string many = R"({"raknet":[)";
    for (int i = 0; i < 17; ++i)
        many += std::string(i ? "," : "") + R"({"ip":"h","port":1})";
    const std::string refused[] = {
        CookieFor(many + "]}"),
        CookieFor(R"({"raknet":[{"ip":")" + std::string(200, '9') + R"(","port":1}]})"),
        CookieFor(R"({"raknet":[{"ip":"h","port":1}],"encrypt":{"type":1}})"),
        CookieFor(R"({"raknet":[{"ip":"h","port":1},{"port":2}]})"),
        CookieFor(R"({"raknet":[{"ip":"h","port":1},{"ip":"h","port":-2}]})"),
        CookieFor(std::string(5000, '[') + std::string(5000, ']')),
        "bm90IGpzb24=",
    };
    for (const std::string& cookie : refused) {
        int handle = -1;
        EXPECT_EQ(manager_->CreateWithCookie(&handle, cookie.c_str(), Plain()), 101);
    }
    // A refused element after a good one leaves no link behind.
    EXPECT_TRUE(link_.Sockets().empty());

    int handle = -1;
    nmr::Callbacks none;
    EXPECT_EQ(manager_->CreateWithCookie(&handle, OneEndpoint().c_str(), none), 101);
    EXPECT_EQ(handle, 0);

    _StreamInfo info{};
    EXPECT_EQ(manager_->Send(42, "x", 1, 5, 0, PLT_H264, &info), 103);
    EXPECT_EQ(manager_->MediaControl(42, 2, "{}"), 103);
    EXPECT_EQ(manager_->SetReceiveState(42, 5, true), 103);
    EXPECT_EQ(manager_->RequestIFrame(42, 5), 103);
    EXPECT_EQ(manager_->RunMode(42, 1), 10);
    manager_->CleanSendCache(42);
}

// Only cookies beyond the limits are refused: members of any type read leniently, and every link
// a session made is closed when it goes, a link to port 0 too.
TEST_F(Registry, CookiesWithinTheLimitsMakeSessions) {
    const struct {
        const char* json;
        const char* ip;
        int port;
    } cases[] = {
        {R"({"raknet":[{"ip":"h","port":7010}],"encrypt":{"type":-1,"key":"k"}})", "h", 7010},
        {R"({"raknet":[{"ip":"h","port":7011,"clientport":null}]})", "h", 7011},
        {R"({"raknet":[{"ip":["h"],"port":7012,"clientport":[]}]})", "[array]", 7012},
        {R"({"raknet":[{"ip":"h","port":"7013","clientport":{}}]})", "h", 7013},
        {R"({"raknet":[{"ip":"h","port":0}]})", "h", 0},
    };
    for (const auto& c : cases) {
        int handle = 0;
        ASSERT_EQ(manager_->CreateWithCookie(&handle, CookieFor(c.json).c_str(), Plain()), 0)
            << c.json;
        auto sockets = link_.Sockets();
        ASSERT_EQ(sockets.size(), 1u) << c.json;
        const FakeSocket& socket = sockets.begin()->second;
        EXPECT_EQ(socket.serverIp, c.ip) << c.json;
        EXPECT_EQ(socket.serverPort, c.port) << c.json;
        EXPECT_EQ(socket.localPort, 0) << c.json;  // clientport read as 0: the system's choice
        EXPECT_EQ(manager_->Destroy(handle), 0);
        EXPECT_TRUE(link_.Sockets().empty()) << c.json;
    }
}

// The unknown-handle failures of NMR_Send and NMR_MediaControl are logged at every 1000th
// occurrence, the first of them at the 1000th.
TEST_F(Registry, UnknownHandleFailuresAreLoggedAtEveryThousandth) {
    LogCapture log;
    auto count = [&](const char* part) {
        size_t n = 0;
        for (const auto& line : log.Lines())
            n += line.text.find(part) != std::string::npos;
        return n;
    };
    _StreamInfo info{};
    for (int i = 1; i <= 2000; ++i) {
        EXPECT_EQ(manager_->Send(42, "x", 1, 5, 0, PLT_H264, &info), 103);
        EXPECT_EQ(manager_->MediaControl(42, 2, "{}"), 103);
        if (i == 999) {
            EXPECT_EQ(count("NMR_Send handle[42] err"), 0u);
            EXPECT_EQ(count("NMR_MediaControl handle[42] err"), 0u);
        }
    }
    EXPECT_EQ(count("[OrrinMediaManager] NMR_Send handle[42] err, nSsrcs[5]"), 2u);
    EXPECT_EQ(count("[OrrinMediaManager] NMR_MediaControl handle[42] err, nAction[2]"), 2u);
}

// The guard of the interface functions and work items: the caller gets the failure code, and the
// log says where the exception was caught and what it was.
TEST(Guard, AnExceptionBecomesTheResultAndALogLine) {
    LogCapture log;
    EXPECT_EQ(nmr::GuardedCall("NMR_Send", 2, []() -> int { throw std::runtime_error("no room"); }),
              2);
    EXPECT_EQ(nmr::GuardedCall("NMR_Destory", 1, []() -> int { throw 7; }), 1);
    EXPECT_EQ(nmr::GuardedCall("NMR_RunMode", 10, [] { return 0; }), 0);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "NMR_Send caught: no room");
    EXPECT_EQ(lines[0].level, nmr::Level::kErr);
    EXPECT_EQ(lines[1].text.rfind("NMR_Destory caught an exception", 0), 0u) << lines[1].text;
}

TEST_F(Registry, SessionCallsBeforeConnecting) {
    int handle = Create(OneEndpoint());
    _StreamInfo info{};
    EXPECT_EQ(manager_->Send(handle, "x", 1, 5, 0, PLT_H264, &info), 2);
    EXPECT_EQ(manager_->Send(handle, "x", 1, 5, 0, PLT_H265, &info), 9);  // no vendor mode
    EXPECT_EQ(manager_->MediaControl(handle, 2, ""), 4);
    EXPECT_EQ(manager_->MediaControl(handle, 2, "{}"), 2);
    EXPECT_EQ(manager_->RequestIFrame(handle, 5), 2);
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, false), 103);
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, true), 0);
    EXPECT_EQ(manager_->RunMode(handle, 1), 0);
}

TEST_F(Registry, FirstAndLastCallbacksAndTheGracePeriod) {
    int handle = Create(OneEndpoint());
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_Begin));
    EXPECT_EQ(manager_->Destroy(handle), 0);
    auto events = recorder_.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().event, NMR_Event_Begin);
    EXPECT_EQ(events.back().event, NMR_Event_End);
    EXPECT_EQ(events.back().json, "");
    EXPECT_TRUE(link_.Sockets().empty());

    EXPECT_EQ(manager_->releasing(), 1u);
    link_.Advance(999);
    manager_->Pass(link_.now);
    EXPECT_EQ(manager_->releasing(), 1u);
    link_.Advance(1);
    manager_->Pass(link_.now);
    EXPECT_EQ(manager_->releasing(), 0u);
}

TEST_F(Registry, WithNoSessionTheManagerSleepsUntilSomethingIsDue) {
    // Made at the fixture's start: the switch files are the first thing due, 10 s on.
    EXPECT_EQ(manager_->IdleMs(link_.now), 10'000);
    link_.Advance(4'000);
    EXPECT_EQ(manager_->IdleMs(link_.now), 6'000);

    int handle = Create(OneEndpoint());
    EXPECT_EQ(manager_->IdleMs(link_.now), 10);  // a session's queues and timers
    EXPECT_EQ(manager_->Destroy(handle), 0);
    EXPECT_EQ(manager_->IdleMs(link_.now), 1'000);  // the end of its grace period

    link_.Advance(1'000);
    manager_->Pass(link_.now);
    EXPECT_EQ(manager_->releasing(), 0u);
    EXPECT_EQ(manager_->IdleMs(link_.now), 5'000);
    link_.Advance(5'000);
    manager_->Pass(link_.now);
    EXPECT_EQ(manager_->IdleMs(link_.now), 5'000);  // the log clean-up, 15 s after the start
    link_.Advance(5'000);
    manager_->Pass(link_.now);
    EXPECT_EQ(manager_->IdleMs(link_.now), 5'000);  // the switch files again, at 20 s
}

TEST_F(Registry, ASessionsThreadSleepsUntilWorkIsQueued) {
    std::atomic<long> thread{0};
    recorder_.OnEvent([&](const Event& e) {
        if (e.event == NMR_Event_Begin) thread = gettid();
    });
    int handle = Create(OneEndpoint());
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_Begin));
    recorder_.OnEvent(nullptr);
    // Nothing is queued for it, where a thread that polls its queue wakes every 10 ms.
    long before = quentava::test::TaskSleeps(thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(quentava::test::TaskSleeps(thread) - before, 3);

    // Work still reaches it at once: the reset runs on it and tells of the links it closed.
    EXPECT_EQ(manager_->ResetCookie(handle, OneEndpoint(R"(,"x":1)").c_str()), 0);
    EXPECT_TRUE(recorder_.WaitEvent(NMR_Event_NetClose));
    EXPECT_EQ(manager_->Destroy(handle), 0);
}

TEST_F(Registry, LogSettings) {
    manager_->SetLogInfo("/tmp/x", 1'000'000);
    EXPECT_EQ(manager_->logFolder(), "/tmp/x");
    EXPECT_EQ(manager_->maxTotalLogSize(), 16'777'216u);
    manager_->SetLogInfo(nullptr, 0);
    EXPECT_EQ(manager_->logFolder(), "/tmp/x");
    EXPECT_EQ(manager_->maxTotalLogSize(), 0u);
}

}  // namespace
}  // namespace relaycast::test
