// The echo stage in one engine that both plays and records: the far end is played on the speaker,
// the microphone hears the speaker, and what the engine sends holds far less of the far end with
// the stage on than with it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/capture_output.h"
#include "tests/support/rtp_stream.h"
#include "tests/support/sanitized.h"
#include "tests/support/sound_server.h"
#include "tests/support/speech.h"
#include "voe/voe_imp_ex.h"

namespace quentava::test {
namespace {

std::filesystem::path talk_;  // the talker in the room

class Sent {
  public:
    static int Take(const char* rtp, int len, void* self, int) {
        auto* sent = static_cast<Sent*>(self);
        std::lock_guard guard(sent->mutex_);
        sent->packets_.emplace_back(rtp, rtp + len);
        sent->added_.notify_all();
        return 0;
    }
    size_t Count() {
        std::lock_guard guard(mutex_);
        return packets_.size();
    }
    // The `count` packets from number `first` on, waiting for them for at most 30 s; fewer when
    // the channel stopped sending.
    std::vector<std::vector<uint8_t>> Packets(size_t first, size_t count) {
        std::unique_lock guard(mutex_);
        added_.wait_for(guard, std::chrono::seconds(30),
                        [&] { return packets_.size() >= first + count; });
        size_t end = std::min(packets_.size(), first + count);
        if (first >= end) return {};
        return {packets_.begin() + static_cast<long>(first),
                packets_.begin() + static_cast<long>(end)};
    }

  private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::vector<uint8_t>> packets_;  // guarded by mutex_
};

// Far-end speech at 48 kHz (each 16 kHz sample three times: the codec bands it again).
std::vector<std::vector<uint8_t>> FarEnd() {
    std::vector<int16_t> speech = Speech("en",
                                         "Can you hear me? I am talking on the far end now, "
                                         "and my voice comes out of your loudspeaker.");
    std::vector<int16_t> wide;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (int16_t s : speech)
            wide.insert(wide.end(), 3, s);
    }
    return MakeStream(wide, 48000, 120, 9);
}

struct Sending {
    double echo;      // RMS sent while only the far end spoke
    double near_end;  // RMS sent while someone in the room spoke over it
    size_t packets;
};

// Plays the far end through a receive channel while sending what the microphone hears, and then
// adds a talker in the room: what was sent in each stretch once the stage had time to converge.
Sending SentEcho(SoundServer& server, bool cancel) {
    voe::VoeImp adapter;
    adapter.SetAgcStatus(false, 0);  // gain control would blur the comparison
    adapter.SetEcStatus(cancel, 3);
    int echo_index = -1;
    for (int i = 0; i < 4; ++i) {
        char name[128] = {}, id[128] = {};
        if (adapter.base().GetRecordingDeviceName(i, name, id) == 0 && std::string(id) == "echo") {
            echo_index = i;
        }
    }
    EXPECT_GE(echo_index, 0);
    adapter.base().SetRecordingDevice(echo_index);
    Sent sent;
    EXPECT_EQ(adapter.CreateInputAudio(7), 0);
    EXPECT_EQ(adapter.CreateOutputAudio(&Sent::Take, &sent), 0);

    auto far_end = FarEnd();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < far_end.size() && !stop; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            adapter.RkOnData(reinterpret_cast<const char*>(far_end[i].data()),
                             static_cast<int>(far_end[i].size()), 7);
        }
    });
    // The stretches are counted in sent packets of 20 ms, not in seconds of the clock, so that a
    // slow machine measures the same stretch of sound.
    std::vector<std::vector<uint8_t>> converging = sent.Packets(0, 200);
    Sending result{};
    std::vector<std::vector<uint8_t>> echo = sent.Packets(converging.size(), 150);
    result.packets = echo.size();
    result.echo = Rms(DecodeStream(echo, 48000));

    pid_t talker = StartProgram({"paplay", "-d", "speaker", talk_.string()});
    size_t from = sent.Count() + 25;  // past the talker's first half second
    result.near_end = Rms(DecodeStream(sent.Packets(from, 100), 48000));
    EndProgram(talker);
    stop = true;
    feeder.join();
    adapter.DelOutputAudio();
    adapter.DelInputAudio(7);
    (void)server;
    return result;
}

// The stage keeps its margin while the engine keeps up with the sound server in real time. The
// sanitizers slow it many times over, and on a loaded machine it then falls behind and loses part
// of its alignment: there it must still remove echo and keep the room, by a smaller margin.
// Unsanitized: 12 dB of the echo gone, and the talker 3 times louder than what is left of it.
constexpr double kEchoLeft = kSanitized ? 1 / 1.5 : 1 / 4.0;
constexpr double kRoomOverEcho = kSanitized ? 1.5 : 3;

TEST(EchoStage, CancelsTheFarEndThatTheMicrophoneHearsAndKeepsTheRoom) {
    SoundServer server;
    ASSERT_TRUE(RunProgram({"pactl", "load-module", "module-remap-source", "master=speaker.monitor",
                            "source_name=echo"}));
    talk_ = MakeSpeech(server.folder(), std::chrono::seconds(4));
    Sending open = SentEcho(server, false);
    Sending cancelled = SentEcho(server, true);
    std::printf(
        "sent: echo %.0f, with a talker %.0f without the stage; echo %.0f, with a talker "
        "%.0f with it (%zu packets)\n",
        open.echo, open.near_end, cancelled.echo, cancelled.near_end, cancelled.packets);
    EXPECT_GT(open.echo, 500.0) << "the microphone did not hear the speaker";
    EXPECT_EQ(cancelled.packets, 150U) << "the channel stopped sending";
    EXPECT_LT(cancelled.echo, open.echo * kEchoLeft) << "too little echo removed";
    EXPECT_GT(cancelled.near_end, kRoomOverEcho * cancelled.echo)
        << "the talker in the room was removed too";
}

// Enabling the stage again during a call takes the new level and nothing else: the canceller and
// its alignment stay as they are.
TEST(EchoStage, EnablingAgainDuringACallKeepsTheCanceller) {
    SoundServer server;
    voe::VoeImp adapter;
    Sent sent;
    ASSERT_EQ(adapter.CreateOutputAudio(&Sent::Take, &sent), 0);
    ASSERT_EQ(sent.Packets(0, 10).size(), 10U);
    const std::string said = CaptureStdout([&] {
        adapter.SetEcStatus(true, 2);
        EXPECT_EQ(sent.Packets(sent.Count() + 10, 1).size(), 1U) << "the channel stopped sending";
    });
    EXPECT_NE(said.find("EchoCancellationImpl::set_suppression_level: eslevel[2]"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("EchoCancellationImpl::Initialize"), std::string::npos);
    EXPECT_EQ(said.find("dsp reseted"), std::string::npos);
    EXPECT_EQ(said.find("Canceller eslevel"), std::string::npos);
    adapter.DelOutputAudio();
}

}  // namespace
}  // namespace quentava::test
