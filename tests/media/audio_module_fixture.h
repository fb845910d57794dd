// What the audio module tests share: a private sound server, a working folder of the test's own,
// and the staged modules.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/orchestrator/module_loader.h"
#include "tests/support/capture_output.h"
#include "tests/support/sound_server.h"

namespace quentava::test {

// Packets a module hands downstream, with their descriptor codec and level.
class PacketSink {
  public:
    struct Packet {
        std::vector<uint8_t> bytes;
        uint32_t type;
        uint32_t codec;
        int level;
    };

    static int Input(void* self, const BufDesc* desc, const uint8_t* data, int len, void* extra) {
        auto* sink = static_cast<PacketSink*>(self);
        std::lock_guard guard(sink->mutex_);
        sink->packets_.push_back({std::vector<uint8_t>(data, data + len), desc->type,
                                  desc->captured.codec,
                                  extra != nullptr ? *static_cast<int*>(extra) : -1});
        sink->arrived_.notify_all();
        return 0;
    }

    // Waits until at least count packets arrived; false at the deadline.
    bool WaitFor(size_t count, std::chrono::seconds within = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, within, [&] { return packets_.size() >= count; });
    }

    std::vector<Packet> Take() {
        std::lock_guard guard(mutex_);
        return std::move(packets_);
    }

    size_t count() {
        std::lock_guard guard(mutex_);
        return packets_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Packet> packets_;
};

// The modules keep their engines and choices for the life of the process, so each test runs in a
// process of its own (one_process_per_test.cpp sees to that), and the process keeps one server.
inline SoundServer& ProcessSoundServer() {
    static SoundServer server;  // stopped at exit
    return server;
}

class AudioModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.running());
        previous_ = std::filesystem::current_path();
        std::filesystem::create_directories(work_ / "config");
        std::filesystem::current_path(work_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    ModuleApi* Module(int type) {
        ModuleApi* api = table_.Get(type);
        EXPECT_NE(api, nullptr);
        return api;
    }

    SoundServer& server_ = ProcessSoundServer();
    TempDir work_;
    TempDir media_;
    std::filesystem::path previous_;
    ModuleTable table_{QUENTAVA_STAGE_LIB};
};

}  // namespace quentava::test
