// The sound system over libpulse's threaded main loop.
//
// Threads: the main loop's own thread runs every libpulse callback, stream callbacks included; the
// "pulseWatch" thread reconnects after the server went away and checks a server that stopped
// answering. It sleeps while the server is connected and answers, and wakes when the connection
// changes state or a caller found the server silent. Callers wait for an answer under the main-loop
// lock with a deadline that a timer of the loop enforces, so a frozen server costs a caller at most
// kAnswerTime.
//
// Stream observers are told on the loop's thread, under the main-loop lock.
//
// Lock order: the main-loop lock, then watch_mutex_.
#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "platform/audio/audio_system.h"

namespace quentava::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kAnswerTime{1500};     // one caller waits at most this for the server
constexpr milliseconds kReconnectEvery{300};  // the watch thread's first retry, and its probe pace
constexpr milliseconds kReconnectAtMost{2400};  // retries with no server back off to this
constexpr size_t kFrameBytes = kAudioFrameSamples * sizeof(int16_t);
// Sound is taken from the server, and handed to it, two frames at a time: the round trips of a
// 10 ms exchange were about half of the CPU that audio costs, for about 10 ms less delay.
constexpr size_t kExchangeBytes = 2 * kFrameBytes;
constexpr size_t kPlayoutQueueBytes = 4 * kFrameBytes;  // what playback keeps queued

const pa_sample_spec kSpec{PA_SAMPLE_S16LE, kAudioRate, 1};

class PulseAudioSystem;

// One wait for the server under the main-loop lock, ended by its answer or by a timer of the loop.
class Waiter {
  public:
    Waiter(pa_threaded_mainloop* loop, milliseconds budget) : loop_(loop) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(microseconds(budget).count()));
        timer_ = api->time_new(api, &when, &Waiter::Expired, this);
    }
    ~Waiter() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(timer_);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Waits until done() or the deadline. True when done.
    template <class Done>
    bool Until(Done done) {
        while (!done() && !expired_)
            pa_threaded_mainloop_wait(loop_);
        return done();
    }

    // Waits for an operation to finish; cancels it at the deadline.
    bool For(pa_operation* operation) {
        if (operation == nullptr) return false;
        pa_operation_set_state_callback(operation, &Waiter::Changed, loop_);
        bool finished =
            Until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!finished) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return finished;
    }

    bool expired() const { return expired_; }

  private:
    static void Changed(pa_operation*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void Expired(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* waiter = static_cast<Waiter*>(self);
        waiter->expired_ = true;
        pa_threaded_mainloop_signal(waiter->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_time_event* timer_ = nullptr;
    bool expired_ = false;  // written on the loop's thread under the loop lock
};

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// A logical stream: it is opened whenever the server is connected, and closed when it goes away.
class PulseStream final : public AudioStream {
  public:
    PulseStream(PulseAudioSystem& system, std::string device, CaptureSink sink,
                PlayoutSource source, StreamObserver observer)
        : system_(system),
          device_(std::move(device)),
          sink_(std::move(sink)),
          source_(std::move(source)),
          observer_(std::move(observer)) {}
    ~PulseStream() override;

    // Both under the main-loop lock.
    void Open(pa_context* context);
    void Close();

  private:
    static void OnRead(pa_stream* stream, size_t, void* self);
    static void OnWrite(pa_stream* stream, size_t bytes, void* self);
    static void OnState(pa_stream* stream, void* self);
    static void OnLost(pa_stream* stream, void* self);
    void Tell(StreamTrouble trouble) const {
        if (observer_) observer_(trouble);
    }

    PulseAudioSystem& system_;
    const std::string device_;
    const CaptureSink sink_;         // set for a capture
    const PlayoutSource source_;     // set for a playout
    const StreamObserver observer_;  // may be empty
    pa_stream* stream_ = nullptr;    // under the main-loop lock
    std::vector<int16_t> partial_;   // captured samples short of a frame, under the loop lock
    std::vector<int16_t> out_;       // playout scratch, under the loop lock
};

class PulseAudioSystem final : public AudioSystem {
  public:
    explicit PulseAudioSystem(std::string client_name) : client_name_(std::move(client_name)) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) return;
        {
            LoopLock lock(loop_);
            Connect();
        }
        watch_ = std::thread([this] { Watch(); });
    }

    ~PulseAudioSystem() override {
        {
            std::lock_guard guard(watch_mutex_);
            stopping_ = true;
        }
        watch_wake_.notify_all();
        if (watch_.joinable()) watch_.join();
        if (loop_ == nullptr) return;
        {
            LoopLock lock(loop_);
            for (PulseStream* stream : streams_)
                stream->Close();
            Disconnect();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    std::vector<AudioDeviceInfo> Sources() override {
        return List<pa_source_info>(&pa_context_get_source_info_list);
    }
    std::vector<AudioDeviceInfo> Sinks() override {
        return List<pa_sink_info>(&pa_context_get_sink_info_list);
    }

    std::optional<AudioVolume> SourceVolume(const std::string& id) override {
        return Volume<pa_source_info>(id, false, &pa_context_get_source_info_by_name);
    }
    std::optional<AudioVolume> SinkVolume(const std::string& id) override {
        return Volume<pa_sink_info>(id, true, &pa_context_get_sink_info_by_name);
    }

    bool SetSourceVolume(const std::string& id, uint32_t volume) override {
        return SetVolume<pa_source_info>(id, false, volume, &pa_context_get_source_info_by_name,
                                         &pa_context_set_source_volume_by_name);
    }
    bool SetSinkVolume(const std::string& id, uint32_t volume) override {
        return SetVolume<pa_sink_info>(id, true, volume, &pa_context_get_sink_info_by_name,
                                       &pa_context_set_sink_volume_by_name);
    }

    bool SetSinkMute(const std::string& id, bool mute) override {
        if (!Usable()) return false;
        LoopLock lock(loop_);
        Waiter wait(loop_, kAnswerTime);
        std::string name = Resolve(id, true, wait);
        if (name.empty() || !Ready()) return false;
        Result result;
        return Answered(wait.For(pa_context_set_sink_mute_by_name(
                   context_, name.c_str(), mute ? 1 : 0, &Result::Done, &result))) &&
               result.ok;
    }

    std::unique_ptr<AudioStream> StartCapture(const std::string& id, CaptureSink sink,
                                              StreamObserver observer) override {
        return Start(std::make_unique<PulseStream>(*this, id, std::move(sink), nullptr,
                                                   std::move(observer)));
    }
    std::unique_ptr<AudioStream> StartPlayout(const std::string& id, PlayoutSource source,
                                              StreamObserver observer) override {
        return Start(std::make_unique<PulseStream>(*this, id, nullptr, std::move(source),
                                                   std::move(observer)));
    }

    // Under the main-loop lock.
    void Forget(PulseStream* stream) { streams_.erase(stream); }
    pa_threaded_mainloop* loop() const { return loop_; }

  private:
    struct Result {
        bool ok = false;
        static void Done(pa_context*, int success, void* self) {
            static_cast<Result*>(self)->ok = success != 0;
        }
    };

    template <class Info>
    using ListFn = pa_operation* (*)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                     void*);
    template <class Info>
    using ByNameFn = pa_operation* (*)(pa_context*, const char*,
                                       void (*)(pa_context*, const Info*, int, void*), void*);
    using SetVolumeFn = pa_operation* (*)(pa_context*, const char*, const pa_cvolume*,
                                          pa_context_success_cb_t, void*);

    template <class Info>
    std::vector<AudioDeviceInfo> List(ListFn<Info> list) {
        std::vector<AudioDeviceInfo> devices;
        if (!Usable()) return devices;
        LoopLock lock(loop_);
        if (!Ready()) return devices;
        Waiter wait(loop_, kAnswerTime);
        auto collect = [](pa_context*, const Info* info, int eol, void* out) {
            if (eol != 0 || info == nullptr) return;
            if constexpr (std::is_same_v<Info, pa_source_info>) {
                if (info->monitor_of_sink != PA_INVALID_INDEX) return;
            }
            static_cast<std::vector<AudioDeviceInfo>*>(out)->push_back(
                {info->name != nullptr ? info->name : "",
                 info->description != nullptr ? info->description : ""});
        };
        if (!Answered(wait.For(list(context_, collect, &devices)))) devices.clear();
        return devices;
    }

    template <class Info>
    struct Found {
        bool found = false;
        pa_cvolume volume{};
        static void Take(pa_context*, const Info* info, int eol, void* self) {
            if (eol != 0 || info == nullptr) return;
            auto* found = static_cast<Found*>(self);
            found->found = true;
            found->volume = info->volume;
        }
    };

    template <class Info>
    std::optional<AudioVolume> Volume(const std::string& id, bool sink, ByNameFn<Info> by_name) {
        if (!Usable()) return std::nullopt;
        LoopLock lock(loop_);
        Waiter wait(loop_, kAnswerTime);
        std::string name = Resolve(id, sink, wait);
        if (name.empty() || !Ready()) return std::nullopt;
        Found<Info> found;
        if (!Answered(wait.For(by_name(context_, name.c_str(), &Found<Info>::Take, &found))) ||
            !found.found) {
            return std::nullopt;
        }
        return AudioVolume{pa_cvolume_avg(&found.volume), PA_VOLUME_NORM};
    }

    template <class Info>
    bool SetVolume(const std::string& id, bool sink, uint32_t volume, ByNameFn<Info> by_name,
                   SetVolumeFn set) {
        if (!Usable()) return false;
        LoopLock lock(loop_);
        Waiter wait(loop_, kAnswerTime);
        std::string name = Resolve(id, sink, wait);
        if (name.empty() || !Ready()) return false;
        Found<Info> found;
        if (!Answered(wait.For(by_name(context_, name.c_str(), &Found<Info>::Take, &found))) ||
            !found.found) {
            return false;
        }
        pa_cvolume target = found.volume;
        pa_cvolume_set(&target, target.channels, std::min<pa_volume_t>(volume, PA_VOLUME_MAX));
        Result result;
        return Answered(wait.For(set(context_, name.c_str(), &target, &Result::Done, &result))) &&
               result.ok;
    }

    // The device's own name, or the server's default when id is empty. Under the loop lock.
    std::string Resolve(const std::string& id, bool sink, Waiter& wait) {
        if (!id.empty()) return id;
        if (!Ready()) return {};
        struct Defaults {
            std::string sink, source;
        } defaults;
        auto take = [](pa_context*, const pa_server_info* info, void* self) {
            if (info == nullptr) return;
            auto* out = static_cast<Defaults*>(self);
            if (info->default_sink_name != nullptr) out->sink = info->default_sink_name;
            if (info->default_source_name != nullptr) out->source = info->default_source_name;
        };
        if (!Answered(wait.For(pa_context_get_server_info(context_, take, &defaults)))) return {};
        return sink ? defaults.sink : defaults.source;
    }

    std::unique_ptr<AudioStream> Start(std::unique_ptr<PulseStream> stream) {
        if (loop_ == nullptr) return stream;
        LoopLock lock(loop_);
        streams_.insert(stream.get());
        if (Ready()) stream->Open(context_);
        return stream;
    }

    // Under the loop lock.
    bool Ready() const {
        return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Whether a call may talk to the server now: not while it is known to hang.
    bool Usable() const { return loop_ != nullptr && !stalled_.load(); }

    // Notes a server that stopped answering; the watch thread finds out when it answers again.
    bool Answered(bool answered) {
        if (!answered) {
            stalled_ = true;
            WakeWatch();
        }
        return answered;
    }

    // Under the loop lock or none (the lock order allows both).
    void WakeWatch() {
        {
            std::lock_guard guard(watch_mutex_);
            watch_due_ = true;
        }
        watch_wake_.notify_all();
    }

    // Under the loop lock. Starts connecting and waits briefly for the outcome.
    void Connect() {
        Disconnect();
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, client_name_.c_str());
        if (context_ == nullptr) return;
        pa_context_set_state_callback(context_, &PulseAudioSystem::OnState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            Disconnect();
            return;
        }
        Waiter wait(loop_, kAnswerTime);
        wait.Until([&] {
            pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!Ready()) {
            Disconnect();
            return;
        }
        stalled_ = false;
        for (PulseStream* stream : streams_)
            stream->Open(context_);
    }

    void Disconnect() {
        if (context_ == nullptr) return;
        for (PulseStream* stream : streams_)
            stream->Close();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    static void OnState(pa_context*, void* self) {
        auto* system = static_cast<PulseAudioSystem*>(self);
        pa_threaded_mainloop_signal(system->loop_, 0);
        system->WakeWatch();
    }

    enum class Health { kGood, kSilent, kAway };

    void Watch() {
        pthread_setname_np(pthread_self(), "pulseWatch");
        Health health = Health::kAway;
        {
            LoopLock lock(loop_);
            if (Ready()) health = Health::kGood;
        }
        milliseconds retry = kReconnectEvery;
        std::unique_lock guard(watch_mutex_);
        while (!stopping_) {
            auto due = [&] { return stopping_ || watch_due_; };
            if (health == Health::kGood) {
                watch_wake_.wait(guard, due);
            } else {
                watch_wake_.wait_for(guard, health == Health::kAway ? retry : kReconnectEvery, due);
            }
            if (stopping_) break;
            guard.unlock();
            Health was = health;
            health = Check();
            guard.lock();
            // A server that is not there is tried less and less often; one that was lost just
            // now is tried at once and then at the first pace.
            retry = health == Health::kAway && was == Health::kAway
                        ? std::min(retry * 2, kReconnectAtMost)
                        : kReconnectEvery;
        }
    }

    // Reconnects a lost server; asks a silent one whether it answers again.
    Health Check() {
        LoopLock lock(loop_);
        Health health = Health::kGood;
        if (!Ready()) {
            Connect();
            health = Ready() ? Health::kGood : Health::kAway;
        } else if (stalled_) {
            Waiter wait(loop_, kAnswerTime);
            auto ignore = [](pa_context*, const pa_server_info*, void*) {};
            if (wait.For(pa_context_get_server_info(context_, ignore, nullptr))) stalled_ = false;
            if (stalled_) health = Health::kSilent;
        }
        // What woke the thread, and the state changes of the connecting just made, are seen: the
        // loop lock is held, so a later change is told after this.
        std::lock_guard guard(watch_mutex_);
        watch_due_ = false;
        return health;
    }

    const std::string client_name_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;   // under the loop lock
    std::set<PulseStream*> streams_;  // under the loop lock
    std::atomic<bool> stalled_{false};

    std::mutex watch_mutex_;
    std::condition_variable_any watch_wake_;
    bool stopping_ = false;   // under watch_mutex_
    bool watch_due_ = false;  // under watch_mutex_: something for the watch thread to look at
    std::thread watch_;
};

PulseStream::~PulseStream() {
    pa_threaded_mainloop* loop = system_.loop();
    if (loop == nullptr) return;
    LoopLock lock(loop);
    system_.Forget(this);
    Close();
}

void PulseStream::Open(pa_context* context) {
    Close();
    stream_ = pa_stream_new(context, sink_ ? "capture" : "playout", &kSpec, nullptr);
    if (stream_ == nullptr) {
        Tell(StreamTrouble::kError);
        return;
    }
    pa_stream_set_state_callback(stream_, &PulseStream::OnState, this);
    const char* device = device_.empty() ? nullptr : device_.c_str();
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    int result = 0;
    if (sink_) {
        attr.tlength = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = kExchangeBytes;
        pa_stream_set_read_callback(stream_, &PulseStream::OnRead, this);
        pa_stream_set_overflow_callback(stream_, &PulseStream::OnLost, this);
        result = pa_stream_connect_record(stream_, device, &attr, flags);
    } else {
        attr.tlength = kPlayoutQueueBytes;
        attr.minreq = kExchangeBytes;
        attr.fragsize = static_cast<uint32_t>(-1);
        pa_stream_set_write_callback(stream_, &PulseStream::OnWrite, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::OnLost, this);
        result = pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr);
    }
    if (result < 0) {
        Close();
        Tell(StreamTrouble::kError);
    }
}

void PulseStream::Close() {
    if (stream_ == nullptr) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    partial_.clear();
}

void PulseStream::OnState(pa_stream* stream, void* self) {
    // A failed stream stays closed until the server is reached again, which reopens it.
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
        static_cast<PulseStream*>(self)->Tell(StreamTrouble::kError);
    }
}

void PulseStream::OnLost(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->Tell(StreamTrouble::kWarning);
}

void PulseStream::OnRead(pa_stream* stream, size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
        if (bytes == 0) break;  // nothing buffered
        size_t samples = bytes / sizeof(int16_t);
        if (data == nullptr) {
            me->partial_.insert(me->partial_.end(), samples, 0);  // a hole: silence
        } else {
            const auto* pcm = static_cast<const int16_t*>(data);
            me->partial_.insert(me->partial_.end(), pcm, pcm + samples);
        }
        pa_stream_drop(stream);
        size_t whole = me->partial_.size() / kAudioFrameSamples * kAudioFrameSamples;
        for (size_t at = 0; at < whole; at += kAudioFrameSamples) {
            me->sink_(std::span<const int16_t>(me->partial_.data() + at, kAudioFrameSamples));
        }
        me->partial_.erase(me->partial_.begin(), me->partial_.begin() + static_cast<long>(whole));
    }
}

void PulseStream::OnWrite(pa_stream* stream, size_t bytes, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    size_t frames = std::max<size_t>(1, bytes / kFrameBytes);
    me->out_.assign(frames * kAudioFrameSamples, 0);
    for (size_t i = 0; i < frames; ++i) {
        me->source_(
            std::span<int16_t>(me->out_.data() + i * kAudioFrameSamples, kAudioFrameSamples));
    }
    pa_stream_write(stream, me->out_.data(), me->out_.size() * sizeof(int16_t), nullptr, 0,
                    PA_SEEK_RELATIVE);
}

}  // namespace

std::unique_ptr<AudioSystem> CreateAudioSystem(const std::string& client_name) {
    return std::make_unique<PulseAudioSystem>(client_name);
}

}  // namespace quentava::platform
