// The engine's observer hears of its devices' troubles: a sound server that goes away breaks both
// streams, and each break is an error of its own kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/support/sound_server.h"
#include "voice_ext/voe_base.h"

namespace quentava::voice {
namespace {

class Told final : public VoiceEngineObserver {
  public:
    void CallbackOnError(int channel, int error) override {
        std::lock_guard guard(mutex_);
        told_.emplace_back(channel, error);
        changed_.notify_all();
    }
    bool WaitFor(int error) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(told_.begin(), told_.end(), std::pair(-1, error)) != told_.end();
        });
    }
    size_t count() {
        std::lock_guard guard(mutex_);
        return told_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> told_;
};

TEST(EngineObserver, IsToldOfBrokenStreamsUntilItGoes) {
    test::SoundServer server;
    ASSERT_TRUE(server.running());
    auto engine = CreateVoiceEngine();
    Told told;
    engine->RegisterVoiceEngineObserver(told);
    ASSERT_EQ(engine->Init(), 0);
    int channel = engine->CreateChannel();
    ASSERT_EQ(engine->GetChannel(channel)->SetSendCodec(*CodecRow(kOpus8Row)), 0);
    ASSERT_EQ(engine->StartSend(channel), 0);     // the microphone opens
    ASSERT_EQ(engine->StartPlayout(channel), 0);  // and the speaker

    server.Stop();
    EXPECT_TRUE(told.WaitFor(kVoeRuntimeRecError));
    EXPECT_TRUE(told.WaitFor(kVoeRuntimePlayError));

    // Once it is deregistered, the observer hears nothing of the next break.
    server.Start();
    engine->DeRegisterVoiceEngineObserver();
    size_t before = told.count();
    server.Stop();
    server.Start();
    engine->DeleteChannel(channel);
    EXPECT_EQ(told.count(), before);
}

}  // namespace
}  // namespace quentava::voice
