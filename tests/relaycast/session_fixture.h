// A registry over the fake link, with recorded callbacks and the server's side of registration.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relaycast/NorviMediaRtp/manager.h"
#include "relaycast/NorviMediaRtp/media_control.h"
#include "tests/relaycast/cookie_text.h"
#include "tests/relaycast/fake_link.h"

namespace relaycast::test {

struct Event {
    int handle;
    int event;
    std::string json;
};

struct Data {
    int handle;
    std::vector<uint8_t> bytes;
    const void* pointer;
    uint32_t ssrc;
    uint32_t timestamp;
    int type;
    uint16_t sequence;
};

class Recorder {
  public:
    static Recorder& Get();
    void Clear();
    void AddEvent(Event e);
    void AddData(Data d);
    std::vector<Event> Events();
    std::vector<Data> Received();
    bool WaitEvent(int event, size_t count = 1);
    bool WaitData(size_t count);

    // Runs inside every event callback, when set.
    void OnEvent(std::function<void(const Event&)> hook);

  private:
    std::function<void(const Event&)> onEvent_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<Data> data_;
};

void RecordData(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
                PlayLoadType type, unsigned short sequence);
void RecordEvent(int handle, _NMR_Event event, const char* json);

class SessionTest : public ::testing::Test {
  protected:
    SessionTest();
    ~SessionTest() override;

    nmr::Callbacks Plain() const;
    int Create(const std::string& cookie);
    // One endpoint at port 7000, connected and registered on both links.
    int Registered(const std::string& extra = "");
    void ServerSends(HandleSocket* link, uint32_t action, const std::string& body);
    SentUnit WaitAction(uint32_t action);

    static std::string OneEndpoint(const std::string& extra = "") {
        return CookieFor(R"({"raknet":[{"ip":"127.0.0.1","port":7000}])" + extra + "}");
    }

    FakeLink& link_ = FakeLink::Get();
    Recorder& recorder_ = Recorder::Get();
    std::unique_ptr<nmr::OrrinMediaManager> manager_;
    HandleSocket* first_ = nullptr;
    HandleSocket* second_ = nullptr;
};

// Collects the session library's log lines while it lives (one at a time).
class LogCapture {
  public:
    struct Line {
        std::string file;
        int line;
        nmr::Level level;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines();
    // Waits until a line holds part; that line, or none after 5 s.
    std::optional<Line> WaitFor(const std::string& part);
};

// The action of a recorded media-control send; none for media.
std::optional<uint32_t> ActionOf(const SentUnit& unit);
std::string BodyOf(const SentUnit& unit);

}  // namespace relaycast::test
