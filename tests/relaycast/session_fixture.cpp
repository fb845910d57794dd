/*
 * Ties the manager under test to the fake link and turns its callbacks into records that tests can
 * wait on. Callbacks and log lines arrive as plain function calls, so they land in process-wide
 * state guarded by mutexes, and the waits give up after 5 s. Each test starts by wiping what the
 * previous one left in the shared link and recorder, then builds its own manager. Registered()
 * plays the server's half of the handshake, so a test can begin with both links up.
 */
#include "tests/relaycast/session_fixture.h"

#include <chrono>

namespace relaycast::test {
namespace {

// Set once the manager is built and nulled before it is destroyed; between tests a bandwidth
// report is dropped and maxOut keeps its value.
nmr::OrrinMediaManager* g_current = nullptr;

// Shared by every LogCapture, which is why only one may live at a time.
std::mutex g_logLock;
std::condition_variable g_logged;
std::vector<LogCapture::Line> g_log;

void Capture(const char* file, int line, nmr::Level level, const char* text) {
    {
        std::lock_guard guard(g_logLock);
        g_log.push_back({file, line, level, text});
    }
    g_logged.notify_all();
}

void ForwardBandwidth(HandleSocket* h, const char* addr, int bandwidth, int* maxOut,
                      unsigned char up) {
    if (g_current != nullptr) g_current->OnBandwidth(h, addr, bandwidth, maxOut, up);
}

const nmr::LinkApi& Api() {
    static const nmr::LinkApi api = FakeLink::Api();
    return api;
}

}  // namespace

// The old lines go before the sink is set, so no line of this capture can be lost to the clearing.
LogCapture::LogCapture() {
    {
        std::lock_guard guard(g_logLock);
        g_log.clear();
    }
    nmr::SetLogSink(&Capture);
}

LogCapture::~LogCapture() {
    nmr::SetLogSink(nullptr);
}

std::vector<LogCapture::Line> LogCapture::Lines() {
    std::lock_guard guard(g_logLock);
    return g_log;
}

std::optional<LogCapture::Line> LogCapture::WaitFor(const std::string& part) {
    std::unique_lock lock(g_logLock);
    std::optional<Line> found;
    // The scan starts at the oldest line, so one logged before the call also counts. On a timeout
    // found stays empty.
    g_logged.wait_for(lock, std::chrono::seconds(5), [&] {
        for (const Line& l : g_log) {
            if (l.text.find(part) != std::string::npos) {
                found = l;
                return true;
            }
        }
        return false;
    });
    return found;
}

Recorder& Recorder::Get() {
    static Recorder recorder;
    return recorder;
}

void Recorder::Clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
    data_.clear();
    onEvent_ = nullptr;
}

void Recorder::OnEvent(std::function<void(const Event&)> hook) {
    std::lock_guard guard(mutex_);
    onEvent_ = std::move(hook);
}

// The hook is copied under the lock but runs outside it: a hook may destroy a session, which
// records further events and would otherwise deadlock here. The event is stored first, so a waiter
// can wake while the hook is still running.
void Recorder::AddEvent(Event e) {
    std::function<void(const Event&)> hook;
    {
        std::lock_guard guard(mutex_);
        events_.push_back(e);
        hook = onEvent_;
    }
    changed_.notify_all();
    if (hook) hook(e);
}

void Recorder::AddData(Data d) {
    {
        std::lock_guard guard(mutex_);
        data_.push_back(std::move(d));
    }
    changed_.notify_all();
}

std::vector<Event> Recorder::Events() {
    std::lock_guard guard(mutex_);
    return events_;
}

std::vector<Data> Recorder::Received() {
    std::lock_guard guard(mutex_);
    return data_;
}

// Counts from the last Clear(), not from the call: to wait for a second connect, pass 2.
bool Recorder::WaitEvent(int event, size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
        size_t n = 0;
        for (const Event& e : events_)
            n += e.event == event;
        return n >= count;
    });
}

bool Recorder::WaitData(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return data_.size() >= count; });
}

void RecordData(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
                PlayLoadType type, unsigned short sequence) {
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    Recorder::Get().AddData({handle, std::vector<uint8_t>(bytes, bytes + length), data, ssrc,
                             timestamp, type, sequence});
}

void RecordEvent(int handle, _NMR_Event event, const char* json) {
    Recorder::Get().AddEvent({handle, event, json != nullptr ? json : ""});
}

SessionTest::SessionTest() {
    link_.Reset();
    recorder_.Clear();
    manager_ = std::make_unique<nmr::OrrinMediaManager>(Api(), &ForwardBandwidth);
    g_current = manager_.get();
}

SessionTest::~SessionTest() {
    // Destroying sessions raises events, and the hook may refer to locals of a test body that has
    // already returned.
    recorder_.OnEvent(nullptr);
    // Handles start at 2; destroying an unknown one only returns 1. A test that gets handles of 40
    // or more must destroy those itself.
    for (int handle = 2; handle < 40; ++handle)
        manager_->Destroy(handle);
    g_current = nullptr;
    manager_.reset();
}

nmr::Callbacks SessionTest::Plain() const {
    nmr::Callbacks callbacks;
    callbacks.onData = &RecordData;
    callbacks.onEvent = &RecordEvent;
    return callbacks;
}

int SessionTest::Create(const std::string& cookie) {
    int handle = 0;
    int rc = manager_->CreateWithCookie(&handle, cookie.c_str(), Plain());
    EXPECT_EQ(rc, 0);
    return handle;
}

// Control units carry ssrc 0 and hold the action at bytes 16 to 19, lowest byte first: 2, 1, 0, 0
// reads as 258.
std::optional<uint32_t> ActionOf(const SentUnit& unit) {
    if (unit.ssrc != 0 || unit.bytes.size() < nmr::kMcHeadLength) return std::nullopt;
    return static_cast<uint32_t>(unit.bytes[16] | unit.bytes[17] << 8 | unit.bytes[18] << 16 |
                                 unit.bytes[19] << 24);
}

// Does not look at the ssrc, and a unit too short for a head gives the same empty string as one
// with no body.
std::string BodyOf(const SentUnit& unit) {
    if (unit.bytes.size() < nmr::kMcHeadLength) return {};
    return std::string(unit.bytes.begin() + nmr::kMcHeadLength, unit.bytes.end());
}

SentUnit SessionTest::WaitAction(uint32_t action) {
    return link_.WaitSent([action](const SentUnit& u) { return ActionOf(u) == action; });
}

void SessionTest::ServerSends(HandleSocket* link, uint32_t action, const std::string& body) {
    link_.Deliver(link, ServerPacket(action, body), 0, 255, 0);
}

int SessionTest::Registered(const std::string& extra) {
    int handle = Create(OneEndpoint(extra));
    first_ = link_.LinkTo(7000, false);
    EXPECT_NE(first_, nullptr);
    link_.Connect(first_, "127.0.0.1:7000");
    WaitAction(nmr::kMcReg);
    // The condition also stores the link it finds in second_, which the steps below use.
    EXPECT_TRUE(link_.WaitUntil([&] { return (second_ = link_.LinkTo(7000, true)) != nullptr; }));
    ServerSends(first_, nmr::kMcRegRsp, "{}");
    link_.Connect(second_, "127.0.0.1:7000");
    WaitAction(nmr::kMcReg2);
    ServerSends(second_, nmr::kMcReg2Rsp, "{}");
    // The wanted set goes out only once both links are registered: proof that they are.
    link_.Advance(600);
    WaitAction(nmr::kMcStartDownloadStream);
    return handle;
}

}  // namespace relaycast::test
