// The transport module through its staged library, against the test media server: the one
// handle and its cookie, a chain from a send session to a receive session, the decoder's
// feedback, host events and the invalid client.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "relaycast/inc/NorviMediaRtp.h"
#include "tests/support/capture_output.h"
#include "tests/support/media_server.h"
#include "tests/support/wakeups.h"

namespace quentava {
namespace {

using test::MediaServer;
using ::testing::HasSubstr;
namespace nmr = relaycast::nmr;

// The downstream stage of a receive session: records every unit and answers with a feedback
// state the test chooses.
struct Sink {
    static int Input(void* session, const BufDesc* desc, const uint8_t* data, int len, void*) {
        auto* self = static_cast<Sink*>(session);
        std::lock_guard guard(self->mutex);
        self->units.push_back({desc->stream, std::vector<uint8_t>(data, data + len)});
        if (desc->stream.feedback != nullptr) {
            desc->stream.feedback->state = self->answer.exchange(DECODE_STATE_IN_SYNC);
            desc->stream.feedback->width = 320;
            desc->stream.feedback->height = 180;
        }
        self->changed.notify_all();
        return 0;
    }
    size_t Count() {
        std::lock_guard guard(mutex);
        return units.size();
    }
    bool Wait(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return units.size() >= count; });
    }
    struct Unit {
        BufStreamData desc;
        std::vector<uint8_t> bytes;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Unit> units;
    std::atomic<uint8_t> answer{DECODE_STATE_IN_SYNC};
};

// A client of the session interface beside the module, as the other party of a call.
struct Peer {
    static void OnData(int, void* user, const char* data, int length, unsigned ssrc, unsigned,
                       PlayLoadType type, unsigned short) {
        auto* self = static_cast<Peer*>(user);
        std::lock_guard guard(self->mutex);
        self->units.push_back({ssrc, type, std::vector<uint8_t>(data, data + length)});
        self->changed.notify_all();
    }
    static void OnEvent(int, void* user, _NMR_Event event, const char*) {
        auto* self = static_cast<Peer*>(user);
        std::lock_guard guard(self->mutex);
        if (event == NMR_Event_NetConnect) self->connected = true;
        self->changed.notify_all();
    }
    bool Start(const std::string& cookie) {
        if (NMR_CreateWithCookieEx(&handle, cookie.c_str(), &OnData, &OnEvent, this) != 0) {
            return false;
        }
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return connected; });
    }
    size_t Count() {
        std::lock_guard guard(mutex);
        return units.size();
    }
    bool Wait(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return units.size() >= count; });
    }
    ~Peer() {
        if (handle > 0) NMR_Destory(handle);
    }
    struct Unit {
        uint32_t ssrc;
        int type;
        std::vector<uint8_t> bytes;
    };
    int handle = 0;
    bool connected = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Unit> units;
};

class Wirelink : public ::testing::Test {
  protected:
    void SetUp() override {
        api_ = table_.Get(MODULE_TRANSPORT);
        ASSERT_NE(api_, nullptr);
        ASSERT_TRUE(server_.ok());
    }
    void TearDown() override {
        if (api_ != nullptr) api_->deleteSession(nullptr);
    }
    // Whether the server saw n registrations of the named client.
    bool Registrations(const std::string& name, size_t n) {
        return server_.WaitControl(name, nmr::kMcReg2, n);
    }
    // Sends through the module until the server has a unit of ssrc: the handle connects and
    // registers on its own time.
    bool SendUntilServerHas(void* session, const BufDesc& desc, const std::vector<uint8_t>& data,
                            uint32_t ssrc, void* extra = nullptr) {
        BufCallBack input = api_->getCallback(session);
        return server_.WaitFor([&] {
            input(session, &desc, data.data(), static_cast<int>(data.size()), extra);
            for (const auto& m : server_.Media()) {
                if (m.ssrc == ssrc) return true;
            }
            return false;
        });
    }

    static ModuleTable table_;
    ModuleApi* api_ = nullptr;
    MediaServer server_;
};

ModuleTable Wirelink::table_{QUENTAVA_STAGE_LIB};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

TEST_F(Wirelink, WithoutACookieSessionsExistAndSendNothing) {
    api_->setSConfig(nullptr, "cookie", nullptr);
    std::string printed = test::CaptureStderr([&] {
        void* session = api_->createSession();
        ASSERT_NE(session, nullptr);
        api_->setNConfig(session, "ssrc", 7);
        BufDesc desc{};
        desc.stream = {BUF_STREAM_DATA, CODEC_H264, 0, 0, nullptr};
        uint8_t byte = 1;
        EXPECT_EQ(api_->getCallback(session)(session, &desc, &byte, 1, nullptr), 0);
    });
    EXPECT_THAT(printed, HasSubstr("setJConfig: create wirelink failed"));
    EXPECT_EQ(api_->getNConfig(nullptr, "bandwidth"), 2048);
    EXPECT_TRUE(server_.Media().empty());
}

TEST_F(Wirelink, OneHandlePerCookieAndAFailedCookieLeavesNone) {
    std::string a = server_.Cookie("A"), b = server_.Cookie("B");
    void* session = api_->createSession();
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", a.c_str()), 0);
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", a.c_str()), 0);
    ASSERT_TRUE(Registrations("A", 1));
    EXPECT_EQ(api_->setSConfig(session, "cookie", b.c_str()), -1);  // module-wide only
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", b.c_str()), 0);
    ASSERT_TRUE(Registrations("B", 1));

    // A bad cookie leaves no handle; the good one again makes a new one.
    test::CaptureStderr([&] { EXPECT_EQ(api_->setSConfig(nullptr, "cookie", "%%%%"), 101); });
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", b.c_str()), 0);
    ASSERT_TRUE(Registrations("B", 2));
    EXPECT_EQ(api_->setSConfig(nullptr, "cookie", std::string(1024, 'A').c_str()), -1);
    ASSERT_EQ(api_->setSConfig(nullptr, "resetcookie", server_.Cookie("C").c_str()), 0);
    ASSERT_TRUE(Registrations("C", 1));
    EXPECT_EQ(api_->setSConfig(nullptr, "resetcookie", nullptr), -1);
}

TEST_F(Wirelink, ChainFromASendSessionToAReceiveSession) {
    Peer peer;
    ASSERT_TRUE(peer.Start(server_.Cookie("P")));
    NMR_SetReceiveState(peer.handle, 1001, true);
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", server_.Cookie("M").c_str()), 0);

    // Send side: a frame-tag stage would hand MKAV frames; the bytes go as they are.
    void* sender = api_->createSession();
    api_->setNConfig(sender, "ssrc", 1001);
    BufDesc video{};
    video.stream = {BUF_STREAM_DATA, CODEC_H264, 90000, 3, nullptr};
    BufEncodedPacket packet{BUF_ENCODED_PACKET, nullptr, CODEC_H264, 640, 360, 25, 0, 0};
    auto frame = Bytes(1500, 3);
    ASSERT_TRUE(server_.WaitFor([&] {
        BufCallBack input = api_->getCallback(sender);
        input(sender, &video, frame.data(), static_cast<int>(frame.size()), &packet);
        std::lock_guard guard(peer.mutex);
        return !peer.units.empty();
    }));
    {
        std::lock_guard guard(peer.mutex);
        EXPECT_EQ(peer.units.front().bytes, frame);
        EXPECT_EQ(peer.units.front().type, PLT_H264);
    }

    // Receive side: the module's session bound to a sink, fed by the peer.
    Sink sink;
    void* receiver = api_->createSession();
    api_->setNConfig(receiver, "ssrc", 2002);
    ASSERT_EQ(api_->bindCallback(receiver, &sink, &Sink::Input, nullptr), 0);
    ASSERT_TRUE(server_.WaitFor([&] {
        for (const auto& c : server_.Controls()) {
            if (c.action == nmr::kMcStartDownloadStream &&
                c.body.find("2002") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    _StreamInfo info{};
    info.cStreamType = 1;
    auto unit = Bytes(900, 8);
    ASSERT_TRUE(server_.WaitFor([&] {
        NMR_Send(peer.handle, reinterpret_cast<const char*>(unit.data()), 900, 2002, 777, PLT_H264,
                 &info);
        std::lock_guard guard(sink.mutex);
        return !sink.units.empty();
    }));
    {
        std::lock_guard guard(sink.mutex);
        EXPECT_EQ(sink.units.front().bytes, unit);
        EXPECT_EQ(sink.units.front().desc.type, static_cast<uint32_t>(BUF_RECV_STREAM));
        EXPECT_EQ(sink.units.front().desc.codec, static_cast<uint32_t>(CODEC_H264));
        EXPECT_EQ(sink.units.front().desc.timestamp, 777u);
    }

    // The decoder asks for a key frame: one request reaches the server.
    sink.answer = DECODE_STATE_NEED_KEY_FRAME;
    size_t before = sink.Count();
    NMR_Send(peer.handle, reinterpret_cast<const char*>(unit.data()), 900, 2002, 778, PLT_H264,
             &info);
    ASSERT_TRUE(sink.Wait(before + 1));
    EXPECT_TRUE(server_.WaitControl("M", nmr::kMcRequestIFrame));
    const char* status = api_->getJConfig(receiver, "streamStatus", nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_THAT(status, HasSubstr("\"format\":\"h264\""));
    EXPECT_THAT(status, HasSubstr("\"resolution\":{\"w\":320,\"h\":180}"));

    // Unbinding announces that the stream is no longer wanted.
    ASSERT_EQ(api_->bindCallback(receiver, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(server_.WaitFor([&] {
        auto controls = server_.Controls();
        for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
            if (it->action == nmr::kMcStartDownloadStream) {
                return it->body.find("2002") == std::string::npos;
            }
        }
        return false;
    }));
    api_->deleteSession(receiver);  // joins its delivery thread, which may still be in the sink
}

// The threads of this process that carry the name.
int ThreadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

TEST_F(Wirelink, EveryBindWithAFunctionWantsTheStreamAndRunsADeliveryThread) {
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", server_.Cookie("M").c_str()), 0);
    // Whether the module's latest announcement of the streams it receives names the ssrc.
    auto wanted = [&](const char* ssrc) {
        auto controls = server_.Controls();
        for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
            if (it->action == nmr::kMcStartDownloadStream) {
                return it->body.find(ssrc) != std::string::npos;
            }
        }
        return false;
    };
    const int before = ThreadsNamed("wirelink_send");
    Sink sink;
    void* receiver = api_->createSession();
    api_->setNConfig(receiver, "ssrc", 5005);
    ASSERT_EQ(api_->bindCallback(receiver, &sink, &Sink::Input, nullptr), 0);
    ASSERT_TRUE(server_.WaitFor([&] { return wanted("5005"); }));
    EXPECT_EQ(ThreadsNamed("wirelink_send"), before + 1);
    // With nothing arriving the thread sleeps, where one that polls its queue wakes 200 times a
    // second.
    EXPECT_LE(test::WakeupsDuring("wirelink_send", std::chrono::milliseconds(500)), 2);
    ASSERT_EQ(api_->bindCallback(receiver, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(server_.WaitFor([&] { return !wanted("5005"); }));
    ASSERT_EQ(api_->bindCallback(receiver, &sink, &Sink::Input, nullptr), 0);
    EXPECT_TRUE(server_.WaitFor([&] { return wanted("5005"); }));
    EXPECT_EQ(ThreadsNamed("wirelink_send"), before + 1);  // still the one of the first bind

    // Unbound before it was ever bound: the bind with a function starts its thread.
    void* late = api_->createSession();
    api_->setNConfig(late, "ssrc", 6006);
    ASSERT_EQ(api_->bindCallback(late, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ThreadsNamed("wirelink_send"), before + 1);
    ASSERT_EQ(api_->bindCallback(late, &sink, &Sink::Input, nullptr), 0);
    EXPECT_TRUE(server_.WaitFor([&] { return wanted("6006"); }));
    EXPECT_EQ(ThreadsNamed("wirelink_send"), before + 2);

    api_->deleteSession(nullptr);  // joins both
    EXPECT_EQ(ThreadsNamed("wirelink_send"), before);
}

// A sink that deletes the receive session feeding it, from inside the delivery thread's call.
struct DeletingSink {
    static int Input(void* session, const BufDesc*, const uint8_t*, int len, void*) {
        auto* self = static_cast<DeletingSink*>(session);
        self->api->deleteSession(self->receiver);
        self->delivered.set_value(len);
        return 0;
    }
    ModuleApi* api = nullptr;
    void* receiver = nullptr;
    std::promise<int> delivered;
};

TEST_F(Wirelink, ReceiveDropsMissingBytesAndOutlivesASinkThatDeletesItsSession) {
    using OnData =
        void (*)(int, const char*, int, unsigned, unsigned, PlayLoadType, unsigned short);
    auto onData = reinterpret_cast<OnData>(dlsym(api_->handle, "INL_WIRELINK_HANDLE_OnData"));
    ASSERT_NE(onData, nullptr);
    api_->setSConfig(nullptr, "cookie", nullptr);
    DeletingSink sink;
    sink.api = api_;
    test::CaptureStderr([&] { sink.receiver = api_->createSession(); });
    ASSERT_NE(sink.receiver, nullptr);
    api_->setNConfig(sink.receiver, "ssrc", 4004);
    ASSERT_EQ(api_->bindCallback(sink.receiver, &sink, &DeletingSink::Input, nullptr), 0);

    // Units are delivered in order, so the first one the sink sees tells that the unit without
    // bytes was dropped.
    onData(0, nullptr, 10, 4004, 1, PLT_OPUS_48K, 1);
    const char bytes[3] = {1, 2, 3};
    onData(0, bytes, 3, 4004, 2, PLT_OPUS_48K, 2);
    auto delivered = sink.delivered.get_future();
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(delivered.get(), 3);

    // The session is gone and the module goes on.
    onData(0, bytes, 3, 4004, 3, PLT_OPUS_48K, 3);
    test::CaptureStderr([&] { api_->deleteSession(api_->createSession()); });
}

std::mutex g_hostLock;
std::vector<std::pair<std::string, std::string>> g_hostEvents;
void HostEvent(const char* name, const char* json) {
    std::lock_guard guard(g_hostLock);
    g_hostEvents.emplace_back(name, json);
}

TEST_F(Wirelink, HostEventsAndTheInvalidClient) {
    api_->setNConfig(nullptr, "nmrEventCB", reinterpret_cast<long>(&HostEvent));
    void* session = api_->createSession();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", server_.Cookie("H").c_str()), 0);
    ASSERT_TRUE(Registrations("H", 1));
    ASSERT_TRUE(server_.WaitFor(
        [&] { return server_.SendAction("H", nmr::kMcEmidSwitchTo, "{\"to\":5}"); }));
    ASSERT_TRUE(server_.WaitFor([&] {
        std::lock_guard guard(g_hostLock);
        return !g_hostEvents.empty();
    }));
    {
        std::lock_guard guard(g_hostLock);
        EXPECT_EQ(g_hostEvents.front().first, "NMR_Event_EMidSwitchTo");
        EXPECT_EQ(g_hostEvents.front().second, "{\"to\":5}");
    }
    // The invalid client's handle is set aside; the next session makes a new one.
    ASSERT_TRUE(server_.SendAction("H", nmr::kMcInvalidClient, "{}"));
    // The module makes a new handle only in createSession: create until the event has landed.
    ASSERT_TRUE(server_.WaitFor([&] {
        api_->deleteSession(api_->createSession());
        return server_.CountControls("H", nmr::kMcReg2) >= 2;
    }));
    api_->setNConfig(nullptr, "nmrEventCB", 0);
}

}  // namespace
}  // namespace quentava

namespace quentava {
namespace {

// The ring of the receive path: the session thread queues into the module under its list lock,
// the delivery thread asks for key frames through the registry, and the application deletes the
// receive session and replaces the handle at the same time. All of it must come to an end.
TEST_F(Wirelink, DeletingWhileKeyFramesAreRequestedEnds) {
    Peer peer;
    ASSERT_TRUE(peer.Start(server_.Cookie("P")));
    ASSERT_EQ(api_->setSConfig(nullptr, "cookie", server_.Cookie("M").c_str()), 0);
    Sink sink;
    void* receiver = api_->createSession();
    api_->setNConfig(receiver, "ssrc", 3003);
    ASSERT_EQ(api_->bindCallback(receiver, &sink, &Sink::Input, nullptr), 0);
    std::atomic<bool> sending{true};
    std::thread source([&] {
        std::vector<uint8_t> unit(600, 1);
        _StreamInfo info{};
        info.cStreamType = 1;
        while (sending) {
            sink.answer = DECODE_STATE_NEED_KEY_FRAME;
            NMR_Send(peer.handle, reinterpret_cast<const char*>(unit.data()), 600, 3003, 0,
                     PLT_H264, &info);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a paced source
        }
    });
    ASSERT_TRUE(sink.Wait(5));
    EXPECT_TRUE(server_.WaitControl("M", relaycast::nmr::kMcRequestIFrame));
    auto done = std::async(std::launch::async, [&] {
        api_->deleteSession(receiver);
        api_->setSConfig(nullptr, "cookie", server_.Cookie("N").c_str());
        return 0;
    });
    bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    sending = false;
    source.join();
    ASSERT_TRUE(ended);
}

}  // namespace
}  // namespace quentava
