// Every chain the orchestrator builds, built and torn down round after round on the real modules:
// a camera preview and a remote video in rectangles, camera and desktop up-video, microphone
// up-audio and received audio, on a private sound server and a test media server. After the first
// rounds have warmed every module up, the process holds no more descriptors or threads at the end
// than before; under the asan preset, the leak check at exit covers memory.
//
// QUENTAVA_CHAIN_ROUNDS sets the number of rounds: 40 when unset, as CI runs it (under the
// sanitizers too, hence so few); scripts/soak runs a thousand.
#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/orchestrator/media.h"
#include "app/orchestrator/module_loader.h"
#include "tests/support/media_server.h"
#include "tests/support/sound_server.h"

namespace quentava {
namespace {

int Descriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    return count - 1;  // the folder's own
}

int Threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

struct Counts {
    int descriptors;
    int threads;
};

// The counts once they have held still for half a second (ten seconds at most).
Counts Steady() {
    Counts last{Descriptors(), Threads()};
    for (int still = 0, tries = 0; still < 10 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Counts now{Descriptors(), Threads()};
        still = now.descriptors == last.descriptors && now.threads == last.threads ? still + 1 : 0;
        last = now;
    }
    return last;
}

// Threads of a torn-down chain may take a moment to end: waits until the counts come down to
// `limit`, or the time is up.
Counts Settled(const Counts& limit) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Counts now{Descriptors(), Threads()};
    while ((now.descriptors > limit.descriptors || now.threads > limit.threads) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = {Descriptors(), Threads()};
    }
    return now;
}

TEST(ChainRounds, BuildingAndTearingDownEveryChainLeavesNothingBehind) {
    const char* wanted = std::getenv("QUENTAVA_CHAIN_ROUNDS");
    const int rounds = wanted != nullptr ? std::atoi(wanted) : 40;
    ASSERT_GT(rounds, 0);
    setenv("QUENTAVA_CAMERA", "lavfi:testsrc2=size=320x180:rate=30", 1);
    setenv("QUENTAVA_SCREEN", "lavfi:testsrc2=size=320x180:rate=10", 1);
    test::SoundServer sound;
    ASSERT_TRUE(sound.running());
    test::ServerOptions quiet;
    quiet.recordMedia = false;
    test::MediaServer server(quiet);
    ASSERT_TRUE(server.ok());

    ModuleTable table(QUENTAVA_STAGE_LIB);
    const ModuleCalls calls([&table](int type) { return table.Get(type); });
    for (int type = MODULE_VIDEO_CAPTURE; type <= MODULE_TRANSPORT; ++type) {
        ASSERT_NE(table.Get(type), nullptr) << ModuleFileName(type);
    }
    CHandle<SDL_Surface, SDL_FreeSurface> surface(
        SDL_CreateRGBSurfaceWithFormat(0, 640, 360, 32, SDL_PIXELFORMAT_ARGB8888));
    CHandle<SDL_Renderer, SDL_DestroyRenderer> renderer(SDL_CreateSoftwareRenderer(surface.get()));
    ASSERT_TRUE(renderer);
    MediaHost host;
    host.window_size = [] { return std::pair{640, 360}; };
    host.renderer = [&renderer] { return reinterpret_cast<long>(renderer.get()); };
    host.emit = [](const cJSON&) {};
    host.has_page = [] { return false; };
    host.executable = std::filesystem::path(QUENTAVA_STAGE_LIB) / ".." / "bin" / "Quentava";

    Counts before{};
    {
        Media media(calls, host);
        media.SetCookie(server.Cookie("rounds").c_str());
        const int warmUp = std::min(rounds, 5);
        for (int round = 0; round < rounds; ++round) {
            if (round == warmUp) before = Steady();
            const int preview = media.CreateRect(1, 0, 0, 0.5, 0.5).id;
            ASSERT_EQ(media.PlayCamera(preview), 0);
            const int remote = media.CreateRect(2, 0.5, 0, 0.5, 0.5).id;
            ASSERT_EQ(media.PlayVideo(remote, 21), 0);
            media.UpVideo(11, 300, 2);
            media.UpExtraVideo(12, 200, 5, 2);
            media.UpAudio(10, true);
            media.PlayAudio(20, true);
            // Now and then the chains run a while before they go.
            if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            media.DrawFrame(640, 360, renderer.get(), nullptr);
            media.Clear();
        }
        if (rounds <= warmUp) before = Steady();
    }
    const Counts after = Settled(before);
    EXPECT_LE(after.descriptors, before.descriptors)
        << "descriptors after the warm-up " << before.descriptors << ", at the end "
        << after.descriptors;
    EXPECT_LE(after.threads, before.threads)
        << "threads after the warm-up " << before.threads << ", at the end " << after.threads;
    RecordProperty("descriptors",
                   std::to_string(before.descriptors) + " -> " + std::to_string(after.descriptors));
    RecordProperty("threads",
                   std::to_string(before.threads) + " -> " + std::to_string(after.threads));
}

}  // namespace
}  // namespace quentava
