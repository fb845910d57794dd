// The two chains that fill a render rectangle: the local camera preview and a remote video stream.
// Both send the display session its canvas only when the rectangle changed.
#pragma once

#include <functional>

#include "app/orchestrator/chain.h"

namespace quentava {

// Where a display session draws: fractions of the window and the stacking order.
struct Canvas {
    double x = 0, y = 0, w = 0, h = 0;
    int z = 0;
    bool operator==(const Canvas&) const = default;
};

// The window's renderer handle, which every canvas carries.
using RendererHandle = std::function<long()>;

// Camera -> display.
class LocalPreviewChain {
  public:
    LocalPreviewChain(const ModuleCalls& calls, RendererHandle renderer);

    // Creates what is missing, sends a changed canvas, and binds when a session is new.
    void SetRect(const Canvas& canvas);

    void* capture() const { return chain_[MODULE_VIDEO_CAPTURE]; }
    void* display() const { return chain_[MODULE_VIDEO_DISPLAY]; }

  private:
    Chain chain_;
    RendererHandle renderer_;
    Canvas sent_;  // the last canvas the display session received; all zero at first
};

// Transport -> frame header -> decoder -> display.
class RemoteVideoChain {
  public:
    RemoteVideoChain(const ModuleCalls& calls, RendererHandle renderer);

    // The first call builds the chain for `mid`; later calls only move it.
    void BuildOrUpdate(int mid, const Canvas& canvas);

    // Dumps the received stream into `path`; an empty path ends the dump.
    void Dump(const char* path);

    // The transport's statistics of the stream, or none.
    std::optional<std::string> Status() const;

    void* transport() const { return chain_[MODULE_TRANSPORT]; }

  private:
    Chain chain_;
    RendererHandle renderer_;
    Canvas sent_;
};

// Sends `canvas` to a display session.
void SendCanvas(const ModuleCalls& calls, void* display, const Canvas& canvas, long renderer);

}  // namespace quentava
