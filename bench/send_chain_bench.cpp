// The CPU cost of the 720p send chain (capture, conversion, H.264 encoding, MKAV framing) against
// the ffmpeg program doing the same conversion and encoding of the same source, in one run.
//
//   send_chain_bench [frames]      exit status 1 when the chain costs more than 1.1 times as much
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/orchestrator/module_loader.h"

namespace {

using namespace quentava;

// A camera's picture format, so that both sides really convert.
constexpr const char* kSource = "testsrc2=size=1280x720:rate=30,format=yuyv422";

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct FrameCounter {
    std::mutex lock;
    std::condition_variable arrived;
    int frames = 0;
    size_t bytes = 0;

    static int Take(void* self, const BufDesc*, const uint8_t*, int len, void*) {
        auto* counter = static_cast<FrameCounter*>(self);
        {
            std::lock_guard guard(counter->lock);
            ++counter->frames;
            counter->bytes += static_cast<size_t>(len);
        }
        counter->arrived.notify_all();
        return 0;
    }
};

// Our chain in this process: CPU seconds for `frames` framed units.
double RunChain(int frames, size_t& bytes) {
    setenv("QUENTAVA_CAMERA", (std::string("lavfi:") + kSource).c_str(), 1);
    ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* camera = table.Get(MODULE_VIDEO_CAPTURE);
    ModuleApi* encoder = table.Get(MODULE_VIDEO_ENCODER);
    ModuleApi* tag = table.Get(MODULE_FRAME_HEADER);
    if (camera == nullptr || encoder == nullptr || tag == nullptr) return -1;

    FrameCounter counter;
    void* wrap = tag->createSession();
    void* encode = encoder->createSession();
    void* capture = camera->createSession();
    encoder->setNConfig(encode, "bitrate", 2500);  // the 1280 x 720 scheme
    tag->bindCallback(wrap, &counter, &FrameCounter::Take, nullptr);
    encoder->bindCallback(encode, wrap, tag->getCallback(wrap), tag->getCallbackParam(wrap));

    double start = ProcessCpu();
    camera->bindCallback(capture, encode, encoder->getCallback(encode),
                         encoder->getCallbackParam(encode));
    {
        std::unique_lock guard(counter.lock);
        counter.arrived.wait(guard, [&] { return counter.frames >= frames; });
        bytes = counter.bytes;
    }
    camera->bindCallback(capture, encode, nullptr, nullptr);
    double used = ProcessCpu() - start;
    camera->deleteSession(capture);
    return used;
}

// The ffmpeg program with the same source, scaler and encoder settings, paced like the camera.
double RunFfmpeg(int frames) {
    std::string command =
        "exec ffmpeg -nostdin -hide_banner -loglevel error -y -re -filter_threads 1 -f lavfi -i '" +
        std::string(kSource) + "' -frames:v " + std::to_string(frames) +
        " -vf scale=1280:720:flags=bicubic -pix_fmt yuv420p -c:v libx264 -threads 1"
        " -preset superfast -tune zerolatency -profile:v baseline -g 65535 -keyint_min 50 -bf 0"
        " -refs 1 -slices 1 -qdiff 4 -me_range 16 -qcomp 0.6 -b:v 2560k -maxrate 2560k"
        " -minrate 2560k -bufsize 2560k -f h264 /dev/null";
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 150;
    size_t bytes = 0;
    double ours = RunChain(frames, bytes);
    double theirs = RunFfmpeg(frames);
    if (ours < 0 || theirs <= 0) {
        std::fprintf(stderr, "a run failed (chain %.3f s, ffmpeg %.3f s)\n", ours, theirs);
        return 2;
    }
    double ratio = ours / theirs;
    std::printf(
        "720p send chain, %d frames: %.3f s CPU (%.1f kbit/s sent); ffmpeg %.3f s; ratio %.3f\n",
        frames, ours, static_cast<double>(bytes) * 8 / 1000 / (frames / 30.0), theirs, ratio);
    return ratio <= 1.1 ? 0 : 1;
}
