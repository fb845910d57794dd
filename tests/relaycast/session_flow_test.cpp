// A session against the fake link: the endpoint race, registration, loss and reconnection, reset,
// the invalid client, the re-created second link and the bandwidth report.
#include <json/value.h>

#include <atomic>
#include <future>

#include "relaycast/NorviMediaRtp/lenient_json.h"
#include "tests/relaycast/session_fixture.h"

namespace relaycast::test {
namespace {

using Flow = SessionTest;
using nmr::kMcInvalidClient;

std::string Decoded(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    int length = 0;
    EXPECT_EQ(base64_decode(text.data(), static_cast<int>(text.size()), out.data(), &length), 0);
    return out.substr(0, static_cast<size_t>(length));
}

TEST_F(Flow, EndpointRaceAndRegistration) {
    std::string json =
        R"({"raknet":[{"ip":"127.0.0.1","port":7000,"clientport":5000},{"ip":"127.0.0.2","port":7001}],"x":"kept"})";
    std::string cookie = CookieFor(json);
    int handle = Create(cookie);
    auto sockets = link_.Sockets();
    ASSERT_EQ(sockets.size(), 2u);
    HandleSocket* loser = link_.LinkTo(7000, false);
    HandleSocket* winner = link_.LinkTo(7001, false);
    ASSERT_NE(loser, nullptr);
    ASSERT_NE(winner, nullptr);
    EXPECT_GE(sockets[loser].localPort, 5001);
    EXPECT_LE(sockets[loser].localPort, 14998);
    EXPECT_EQ(sockets[winner].localPort, 0);

    link_.Connect(winner, "127.0.0.2:7001");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetConnect));
    for (const Event& e : recorder_.Events()) {
        if (e.event == NMR_Event_NetConnect) {
            EXPECT_EQ(e.json, "{\"szAddr\":\"127.0.0.2:7001\"}\n");
        }
    }
    EXPECT_FALSE(link_.Registered(loser));

    SentUnit reg = WaitAction(nmr::kMcReg);
    EXPECT_EQ(reg.link, winner);
    EXPECT_EQ(reg.type, 255);
    EXPECT_EQ(reg.port, 7001);
    Json::Value expected = *nmr::json::Parse(json);
    expected["currentversion"] = 1;
    EXPECT_EQ(Decoded(BodyOf(reg)), nmr::json::Compact(expected));
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcMkavInfo)), "{\"enable\":0}");

    // Media waits for the registration answer; control packets do not.
    _StreamInfo info{};
    info.cStreamType = 1;
    EXPECT_EQ(manager_->Send(handle, "frame", 5, 9, 0, PLT_H264, &info), 0);
    for (const SentUnit& u : link_.Sent())
        EXPECT_EQ(u.ssrc, 0u);

    HandleSocket* second = nullptr;
    ASSERT_TRUE(link_.WaitUntil([&] { return (second = link_.LinkTo(7001, true)) != nullptr; }));
    link_.Connect(second, "127.0.0.2:7001");
    SentUnit reg2 = WaitAction(nmr::kMcReg2);
    EXPECT_EQ(reg2.link, second);
    EXPECT_EQ(reg2.type, 254);
    EXPECT_EQ(BodyOf(reg2), cookie);

    // Re-sent every 200 ms until answered.
    link_.ClearSent();
    link_.Advance(250);
    WaitAction(nmr::kMcReg);
    WaitAction(nmr::kMcReg2);
}

TEST_F(Flow, WantedSetIsAnnouncedUntilAnswered) {
    int handle = Registered();
    EXPECT_EQ(manager_->SetReceiveState(handle, 9, true), 0);
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, true), 0);
    link_.ClearSent();
    link_.Advance(600);
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcStartDownloadStream)), "{\"id\":2,\"mids\":[5,9]}\n");
    ServerSends(first_, nmr::kMcStartDownloadStreamRsp, "{\"id\":2}");
    ServerSends(first_, nmr::kMcEmidSwitchTo, "switch body");  // a marker: the answer ran first
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_EMidSwitchTo));
    link_.Advance(20);  // the manager thread runs the answer
    ASSERT_TRUE(link_.WaitUntil([&] { return manager_->RequestIFrame(handle, 5) == 0; }));
    link_.ClearSent();
    link_.Advance(600);
    WaitAction(nmr::kMcRequestIFrame);
    for (const SentUnit& u : link_.Sent())
        EXPECT_NE(ActionOf(u), nmr::kMcStartDownloadStream);

    EXPECT_EQ(manager_->RequestIFrame(handle, 77), 103);
    EXPECT_EQ(manager_->SetReceiveState(handle, 9, false), 0);
    EXPECT_EQ(manager_->SetReceiveState(handle, 9, false), 103);
}

TEST_F(Flow, LossAndReconnection) {
    Registered();
    link_.Close(first_, 22, "127.0.0.1:7000");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetClose));
    EXPECT_EQ(recorder_.Events().back().json, "{\"szAddr\":\"127.0.0.1:7000\"}\n");
    EXPECT_TRUE(link_.WaitUntil([&] { return !link_.Registered(second_); }));
    EXPECT_TRUE(link_.Registered(first_));  // the link layer reconnects it

    // No timer runs while the link is down.
    link_.ClearSent();
    for (int i = 0; i < 5; ++i) {
        link_.Advance(1000);
        manager_->Pass(link_.now);
    }
    EXPECT_TRUE(link_.Sent().empty());

    link_.Connect(first_, "127.0.0.1:7000");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetConnect, 2));
    WaitAction(nmr::kMcReg);
    EXPECT_TRUE(link_.WaitUntil([&] { return link_.LinkTo(7000, true) != nullptr; }));
}

TEST_F(Flow, CookieResetRacesTheNewEndpoints) {
    int handle = Registered();
    std::string next = CookieFor(R"({"raknet":[{"ip":"127.0.0.9","port":7005}]})");
    ASSERT_EQ(manager_->ResetCookie(handle, next.c_str()), 0);
    ASSERT_TRUE(link_.WaitUntil([&] { return link_.LinkTo(7005, false) != nullptr; }));
    EXPECT_EQ(link_.LinkTo(7000, false), nullptr);
    EXPECT_EQ(link_.LinkTo(7000, true), nullptr);
    bool sawUnknown = false;
    for (const Event& e : recorder_.Events()) {
        sawUnknown |= e.event == NMR_Event_NetClose && e.json == "{\"szAddr\":\"unknow\"}\n";
    }
    EXPECT_TRUE(sawUnknown);
    int other = 0;
    EXPECT_EQ(manager_->CreateWithCookie(&other, next.c_str(), Plain()), 1);
    EXPECT_EQ(other, handle);
    EXPECT_EQ(Create(OneEndpoint()), handle + 1);  // the old text is free again
}

TEST_F(Flow, InvalidClient) {
    int handle = Registered();
    std::string cookie = OneEndpoint();
    ServerSends(first_, kMcInvalidClient, "{}");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_InvalidClient));
    link_.Advance(20);
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_End));
    for (const Event& e : recorder_.Events()) {
        if (e.event == NMR_Event_InvalidClient) {
            EXPECT_EQ(e.json, "{\"cookie\":\"" + cookie +
                                  "\",\"handleid\":" + std::to_string(handle) + "}\n");
        }
    }
    EXPECT_EQ(recorder_.Events().back().event, NMR_Event_End);
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, true), 10);
    EXPECT_EQ(manager_->RequestIFrame(handle, 5), 10);
    _StreamInfo info{};
    EXPECT_TRUE(link_.WaitUntil(
        [&] { return manager_->Send(handle, "x", 1, 5, 0, PLT_H264, &info) == 2; }));
    EXPECT_TRUE(link_.Sockets().empty());
    // A new create with the same text replaces the invalid session.
    EXPECT_EQ(Create(cookie), handle + 1);
    EXPECT_EQ(manager_->Destroy(handle), 1);
}

TEST_F(Flow, SecondLinkIsRecreatedAndTheWantedSetStillAnnounced) {
    link_.failSecondLinks = true;
    int handle = Create(OneEndpoint());
    first_ = link_.LinkTo(7000, false);
    link_.Connect(first_, "127.0.0.1:7000");
    WaitAction(nmr::kMcReg);
    ServerSends(first_, nmr::kMcRegRsp, "{}");
    EXPECT_EQ(manager_->SetReceiveState(handle, 5, true), 0);
    link_.Advance(1100);
    manager_->Pass(link_.now);
    EXPECT_EQ(link_.LinkTo(7000, true), nullptr);
    link_.failSecondLinks = false;
    link_.Advance(1100);
    ASSERT_TRUE(link_.WaitUntil([&] { return (second_ = link_.LinkTo(7000, true)) != nullptr; }));
    link_.Connect(second_, "127.0.0.1:7000");
    WaitAction(nmr::kMcReg2);
    ServerSends(second_, nmr::kMcReg2Rsp, "{}");
    link_.ClearSent();
    link_.Advance(600);
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcStartDownloadStream)), "{\"id\":1,\"mids\":[5]}\n");
    // The re-create timer stopped: the second link stays the one that connected.
    link_.Advance(1100);
    manager_->Pass(link_.now);
    link_.Advance(1100);
    manager_->Pass(link_.now);
    EXPECT_TRUE(link_.Sockets().at(second_).started);
}

TEST_F(Flow, BandwidthReportFromTheLinkLayer) {
    Registered();
    ASSERT_NE(link_.bandwidth, nullptr);
    int maxOut = 5;
    link_.bandwidth(first_, "127.0.0.1:7000", 1 << 20, &maxOut, 1);  // not a second link
    EXPECT_EQ(maxOut, 5);
    link_.bandwidth(second_, "127.0.0.1:7000", 2048 * 1024, &maxOut, 1);
    EXPECT_EQ(maxOut, 16'777'216);
    link_.Advance(20);
    EXPECT_EQ(BodyOf(WaitAction(nmr::kMcBandwidth)),
              "{\"Addr\":\"127.0.0.1:7000\",\"BandWidth\":2048,\"SendSize\":0,\"Src\":\"send\","
              "\"Up\":true}\n");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetBandwidth));
    EXPECT_EQ(recorder_.Events().back().json,
              "{\"action\":\"raising\",\"currentbandwidth\":2048,\"direction\":\"send\","
              "\"targetbandwidth\":0}\n");

    ServerSends(first_, nmr::kMcBandwidth, R"({"BandWidth":300,"SendSize":200,"Up":false})");
    ServerSends(first_, nmr::kMcBandwidth, R"({"BandWidth":-3,"SendSize":200,"Up":false})");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetBandwidth, 2));
    EXPECT_EQ(recorder_.Events().back().json,
              "{\"action\":\"declining\",\"currentbandwidth\":300,\"direction\":\"recv\","
              "\"targetbandwidth\":200}\n");
}

// A callback that calls into the interface while its session is destroyed elsewhere must not
// lock up: the destroyer does not hold the registry lock while it joins the session thread.
TEST_F(Flow, CallbackReentryDuringDestroy) {
    int handle = Registered();
    std::promise<void> inside, destroying;
    auto destroyingFuture = destroying.get_future().share();
    bool first = true;
    std::atomic<int> fromCallback{-1};
    recorder_.OnEvent([&](const Event& e) {
        if (e.event != NMR_Event_EMidSwitchTo || !first) return;
        first = false;
        inside.set_value();
        destroyingFuture.wait();
        manager_->RequestIFrame(handle, 5);
        fromCallback = manager_->Destroy(handle);  // its own handle, from its own thread
    });
    ServerSends(first_, nmr::kMcEmidSwitchTo, "x");
    inside.get_future().wait();
    auto done = std::async(std::launch::async, [&] {
        destroying.set_value();
        return manager_->Destroy(handle);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    int fromTest = done.get();
    // Whichever came first destroyed it; the other found the handle gone.
    ASSERT_TRUE(link_.WaitUntil([&] { return fromCallback != -1; }));
    EXPECT_EQ(std::min(fromTest, fromCallback.load()), 0);
    EXPECT_EQ(std::max(fromTest, fromCallback.load()), 1);
}

TEST_F(Flow, DestroyFromItsOwnCallback) {
    int handle = Create(OneEndpoint());
    std::promise<int> result;
    recorder_.OnEvent([&](const Event& e) {
        if (e.event == NMR_Event_NetConnect) result.set_value(manager_->Destroy(handle));
    });
    link_.Connect(link_.LinkTo(7000, false), "127.0.0.1:7000");
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_End));
}

}  // namespace
}  // namespace relaycast::test

namespace relaycast::test {
namespace {

// A reset to a cookie whose cipher type is negative makes its endpoints like any other; the
// session then refuses what its invalid cipher would have to encipher.
TEST_F(Flow, ResetToANegativeCipherTypeLeavesAnEndpoint) {
    int handle = Registered();
    std::string next =
        CookieFor(R"({"raknet":[{"ip":"127.0.0.9","port":7005}],"encrypt":{"type":-2,"key":"k"}})");
    ASSERT_EQ(manager_->ResetCookie(handle, next.c_str()), 0);
    HandleSocket* link = nullptr;
    ASSERT_TRUE(link_.WaitUntil([&] { return (link = link_.LinkTo(7005, false)) != nullptr; }));
    link_.Connect(link, "127.0.0.9:7005");
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_NetConnect, 2));
    EXPECT_EQ(manager_->MediaControl(handle, 2, "{}"), 11);
}

// A control item that throws is logged by its name, and the manager thread, which serves every
// session, goes on: the registration timer sends the registration again.
TEST_F(Flow, AFailingControlItemIsLoggedAndTheManagerThreadGoesOn) {
    LogCapture log;
    link_.throwOnSend = true;
    Create(OneEndpoint());
    first_ = link_.LinkTo(7000, false);
    link_.Connect(first_, "127.0.0.1:7000");
    auto line = log.WaitFor("CMsg_SendRegInfo failed: the test link refuses to send");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, nmr::Level::kErr);
    link_.throwOnSend = false;
    link_.Advance(250);
    WaitAction(nmr::kMcReg);
}

// A pass that takes many items logs how many of each kind it took.
TEST_F(Flow, QueuedItemsAreNamedInTheLog) {
    LogCapture log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    recorder_.OnEvent([released](const Event& e) {
        if (e.event == NMR_Event_Begin) released.wait();
    });
    Create(OneEndpoint());
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_Begin));  // the session thread now waits
    first_ = link_.LinkTo(7000, false);
    link_.Connect(first_, "127.0.0.1:7000");
    for (uint16_t seq = 0; seq < 35; ++seq)
        link_.Deliver(first_, std::vector<uint8_t>(8, 1), 9, 105, seq);
    release.set_value();
    EXPECT_TRUE(log.WaitFor("taken: CMsg_OnConnect:1 CMsg_OnData:35"));
    EXPECT_TRUE(recorder_.WaitData(35));
}

// Each line names the statement that wrote it, and a long text reaches the logger whole (it is the
// link logger that cuts lines, at 4,092 characters).
TEST_F(Flow, LogLinesNameTheirSourceAndKeepLongTexts) {
    LogCapture log;
    Registered();
    std::string body(3000, 's');
    ServerSends(first_, nmr::kMcEmidSwitchTo, body);
    ASSERT_TRUE(recorder_.WaitEvent(NMR_Event_EMidSwitchTo));
    auto switched = log.WaitFor("OnMC NMR_MC_EMID_SWITCHTO");
    ASSERT_TRUE(switched);
    EXPECT_NE(switched->text.find(body), std::string::npos);
    EXPECT_TRUE(switched->file.ends_with("session_control.cpp")) << switched->file;
    auto version = log.WaitFor("Version Info:");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->file.ends_with("manager.cpp")) << version->file;
    auto connect = log.WaitFor("[OnConnect] handle[2] socket[");
    ASSERT_TRUE(connect);
    EXPECT_TRUE(connect->file.ends_with("session.cpp")) << connect->file;
    EXPECT_NE(connect->line, switched->line);
}

}  // namespace
}  // namespace relaycast::test
