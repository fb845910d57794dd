#include "media/camsrc/capture_source.h"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <shared_mutex>

namespace quentava::camsrc {
namespace {

struct SizeAndRate {
    const char* size;
    const char* rate;
};

// Tried in this order when the camera is opened, until one opens.
constexpr std::array<SizeAndRate, 33> ResolutionAndFpsMapping{{
    {"1280x720", "30"}, {"1280x720", "25"}, {"1280x720", "20"}, {"960*540", "30"},
    {"960*540", "25"},  {"960*540", "20"},  {"720*405", "30"},  {"720*405", "25"},
    {"720*405", "20"},  {"640*360", "30"},  {"640*360", "25"},  {"640*360", "20"},
    {"480*270", "30"},  {"480*270", "25"},  {"480*270", "20"},  {"854*480", "30"},
    {"1280x720", "15"}, {"960*540", "15"},  {"720*405", "15"},  {"640*360", "15"},
    {"854*480", "20"},  {"800*480", "30"},  {"640*480", "30"},  {"800*480", "20"},
    {"1280x720", "10"}, {"960*540", "10"},  {"720*405", "10"},  {"640*360", "10"},
    {"320*180", "30"},  {"320*180", "25"},  {"320*180", "20"},  {"320*180", "15"},
    {"1280x720", "5"},
}};

constexpr auto kRetryInterval = std::chrono::seconds(3);
// Setting the switch and unbinding wake the thread; this only bounds a wake that never comes.
constexpr auto kDisabledPoll = std::chrono::seconds(1);
constexpr auto kErrorPause = std::chrono::milliseconds(10);

}  // namespace

CaptureSource::CaptureSource(Kind kind, CaptureSessions& sessions, contract::ErrorText& errors)
    : kind_(kind), sessions_(sessions), errors_(errors) {
    desc_.raw.type = BUF_RAW_FRAME;
    std::strncpy(desc_.raw.source, kind == kCamera ? "CAMERA" : "DESKTOP",
                 sizeof desc_.raw.source - 1);
}

CaptureSource::~CaptureSource() {
    Stop();
}

void CaptureSource::EnsureRunning() {
    std::lock_guard guard(lock_);
    if (running_ || stopping_) return;
    if (thread_.joinable()) thread_.join();  // an ended thread: it takes no lock of ours any more
    running_ = true;
    woken_ = false;  // a wake meant for the thread that ended
    thread_ = std::thread(&CaptureSource::Run, this);
}

void CaptureSource::Wake() {
    {
        std::lock_guard guard(lock_);
        woken_ = true;
    }
    wake_.notify_all();
}

void CaptureSource::Stop() {
    stopping_ = true;
    Wake();
    std::thread ending;
    {
        std::lock_guard guard(lock_);
        ending = std::move(thread_);
    }
    if (ending.joinable()) ending.join();
}

bool CaptureSource::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool CaptureSource::Pause(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    wake_.wait_for(guard, timeout, [&] { return woken_ || stopping_; });
    woken_ = false;
    return !stopping_;
}

size_t CaptureSource::BoundCount() {
    std::shared_lock guard(sessions_.lock());
    size_t count = 0;
    for (const auto& session : sessions_.items()) {
        if (session->kind == kind_ && !session->deleted && session->down.connected()) ++count;
    }
    return count;
}

void CaptureSource::FreeDeleted() {
    std::vector<std::unique_ptr<CaptureSession>> doomed;
    std::unique_lock guard(sessions_.lock());
    doomed = sessions_.Unlink(
        [this](const CaptureSession& s) { return s.kind == kind_ && s.deleted.load(); });
}

void CaptureSource::Run() {
    pthread_setname_np(pthread_self(), "decoder");
    for (;;) {
        device_.Close();
        FreeDeleted();
        {
            std::lock_guard guard(lock_);
            if (stopping_ || BoundCount() == 0) {
                running_ = false;
                break;
            }
        }
        if (kind_ == kCamera) {
            while (disabled == 1 && BoundCount() > 0 && Pause(kDisabledPoll)) {
            }
            if (disabled == 1 || stopping_) continue;
            // No camera-table row carries the device's name here, so the number is 0.
            std::printf("camera=%s, number=%s\n", "0", "0");
            std::fflush(stdout);
        }
        if (OpenDevice()) {
            deviceOpen_ = true;
            CaptureLoop();
            deviceOpen_ = false;
            if (kind_ == kCamera) Deliver(nullptr);  // end of stream
        } else {
            Pause(kRetryInterval);
        }
    }
    device_.Close();
    FreeDeleted();
}

bool CaptureSource::OpenDevice() {
    origin_.reset();
    if (kind_ == kScreen) {
        std::string failure = device_.Open({"1", "", "10", ""});
        if (failure.empty()) return true;
        errors_.Report("%s", failure.c_str());
        return false;
    }
    for (const SizeAndRate& pair : ResolutionAndFpsMapping) {
        if (stopping_) return false;
        const OpenRequest request{"0", pair.size, pair.rate, "0"};
        std::string failure = device_.Open(request);
        if (failure.empty()) {
            if (GivesAsAsked(request, device_.width(), device_.height(), device_.frameRate())) {
                return true;
            }
            // The camera lacks this mode and gave another: that is no open of this pair.
            device_.Close();
            failure = CannotOpen(request);
        }
        errors_.Report("%s", failure.c_str());
    }
    return false;
}

void CaptureSource::CaptureLoop() {
    video::FramePtr frame(av_frame_alloc());
    video::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return;
    while (disabled != 1 && !stopping_) {
        if (reopen.exchange(false)) {
            Pause(kErrorPause);
            return;
        }
        FreeDeleted();
        if (BoundCount() == 0) return;
        if (av_read_frame(device_.input(), packet.get()) < 0) return;
        if (packet->stream_index != device_.stream()) {
            av_packet_unref(packet.get());
            continue;
        }
        if (avcodec_send_packet(device_.decoder(), packet.get()) < 0) {
            av_packet_unref(packet.get());
            Pause(kErrorPause);
            return;
        }
        for (;;) {
            int received = avcodec_receive_frame(device_.decoder(), frame.get());
            if (received == AVERROR_EOF) {
                avcodec_flush_buffers(device_.decoder());
                break;
            }
            if (received == AVERROR(EAGAIN)) break;
            if (received < 0) {
                av_packet_unref(packet.get());
                Pause(kErrorPause);
                return;
            }
            if (disabled != 1 && !reopen && !stopping_) {
                if (!device_.live()) Pace(*frame);
                if (!stopping_) Deliver(frame.get());
            }
            av_frame_unref(frame.get());
        }
        av_packet_unref(packet.get());
    }
}

// A source that is not live is read as fast as it decodes; each picture waits for its time.
void CaptureSource::Pace(const AVFrame& frame) {
    int64_t pts =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
    if (pts == AV_NOPTS_VALUE) return;
    auto at = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(pts) * av_q2d(device_.timeBase())));
    auto now = std::chrono::steady_clock::now();
    if (!origin_ || *origin_ + at < now - std::chrono::seconds(1) ||
        *origin_ + at > now + std::chrono::seconds(1)) {
        origin_ = now - at;  // the first picture, or the source's clock jumped
    }
    std::unique_lock guard(lock_);
    wake_.wait_until(guard, *origin_ + at, [&] { return stopping_.load(); });
}

void CaptureSource::Deliver(AVFrame* frame) {
    std::shared_lock guard(sessions_.lock());
    desc_.raw.frame = frame;
    for (const auto& session : sessions_.items()) {
        if (session->kind != kind_ || session->deleted) continue;
        session->down.Deliver(&desc_, nullptr, 0, session->down.param());
    }
    desc_.raw.frame = nullptr;
}

}  // namespace quentava::camsrc
