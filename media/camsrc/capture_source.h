// One capture thread per device kind (camera, screen): it opens the device, decodes its pictures
// and hands each one, on this thread, to every bound session of its kind; it ends when no bound
// session of its kind is left, and a later bind starts it again.
//
// Threads: Run is the capture thread ("decoder"); EnsureRunning, Wake and the flags are called
// from configuration threads; Stop by the owner at process exit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "media/camsrc/capture_device.h"
#include "media/contract/error_text.h"
#include "media/contract/session_list.h"

namespace quentava::camsrc {

enum Kind : uint32_t { kCamera = 0, kScreen = 1 };

struct CaptureSession : contract::SessionBase {
    std::atomic<uint32_t> kind{kCamera};
};

using CaptureSessions = contract::SessionList<CaptureSession>;

class CaptureSource {
  public:
    CaptureSource(Kind kind, CaptureSessions& sessions, contract::ErrorText& errors);
    ~CaptureSource();  // stops and joins the thread

    // After a session of this kind was bound with a function: starts the thread unless it runs.
    // The thread's decision to end and this check are made under one lock, so a bind that meets
    // an ending thread starts a new one.
    void EnsureRunning();
    // Cuts a wait short (a session was unbound, a flag changed).
    void Wake();
    void Stop();

    bool running() const;
    bool deviceOpen() const { return deviceOpen_.load(); }

    // The camera's pause switch; 1 pauses capture.
    std::atomic<uint8_t> disabled{0};
    // Set when another device was chosen: the capture loop closes and reopens.
    std::atomic<bool> reopen{false};

  private:
    void Run();
    bool OpenDevice();
    void CaptureLoop();
    void Deliver(AVFrame* frame);
    size_t BoundCount();
    void FreeDeleted();
    // Waits up to `timeout`; false when stopping.
    bool Pause(std::chrono::milliseconds timeout);
    void Pace(const AVFrame& frame);

    const Kind kind_;
    CaptureSessions& sessions_;
    contract::ErrorText& errors_;
    BufDesc desc_{};

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;  // guarded by lock_
    bool woken_ = false;    // guarded by lock_
    std::thread thread_;    // guarded by lock_
    std::atomic<bool> stopping_{false};
    std::atomic<bool> deviceOpen_{false};

    // Capture thread only.
    CaptureDevice device_{stopping_};
    std::optional<std::chrono::steady_clock::time_point>
        origin_;  // pacing of sources that are not live
};

}  // namespace quentava::camsrc
