/*
 * Places video in a render rectangle, for the camera preview and for a received stream. Both
 * chains create their sessions on first use, pass the rectangle to the display through SendCanvas,
 * and bind after that. The last canvas sent is kept in sent_, so repeating the same rectangle
 * costs no module call.
 */
#include "app/orchestrator/video_chains.h"

#include "common/json.h"

namespace quentava {

void SendCanvas(const ModuleCalls& calls, void* display, const Canvas& canvas, long renderer) {
    JsonPtr json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "x", canvas.x);
    cJSON_AddNumberToObject(json.get(), "y", canvas.y);
    cJSON_AddNumberToObject(json.get(), "z", canvas.z);
    cJSON_AddNumberToObject(json.get(), "w", canvas.w);
    cJSON_AddNumberToObject(json.get(), "h", canvas.h);
    // JSON numbers are doubles in cJSON; the cast keeps the handle exact up to 2^53.
    cJSON_AddNumberToObject(json.get(), "render", static_cast<double>(renderer));
    calls.SetJ(MODULE_VIDEO_DISPLAY, display, "canvas", PrintJson(*json));
}

LocalPreviewChain::LocalPreviewChain(const ModuleCalls& calls, RendererHandle renderer)
    : chain_(calls, {MODULE_VIDEO_CAPTURE, MODULE_VIDEO_DISPLAY}), renderer_(std::move(renderer)) {}

void LocalPreviewChain::SetRect(const Canvas& canvas) {
    const ModuleCalls& calls = chain_.calls();
    bool created = false;
    if (capture() == nullptr) {
        created = chain_.Create({MODULE_VIDEO_CAPTURE});
        calls.SetN(MODULE_VIDEO_CAPTURE, nullptr, "autoDetect", 1);
        // Create stands left of the || so that it runs even when `created` is already true;
        // swapped, the display would be skipped.
        created = chain_.Create({MODULE_VIDEO_DISPLAY}) || created;
        // Without a capture session there is nothing to show. sent_ is untouched, so the next call
        // starts over and still sends its canvas.
        if (capture() == nullptr) return;
    }
    created = chain_.Create({MODULE_VIDEO_DISPLAY}) || created;
    // sent_ changes only when a display received the canvas, so a rectangle that came while there
    // was none is still sent later.
    if (display() != nullptr && canvas != sent_) {
        SendCanvas(calls, display(), canvas, renderer_());
        sent_ = canvas;
    }
    // A plain move creates nothing and so does not bind again.
    if (created && capture() != nullptr && display() != nullptr) chain_.Bind();
}

RemoteVideoChain::RemoteVideoChain(const ModuleCalls& calls, RendererHandle renderer)
    : chain_(calls,
             {MODULE_TRANSPORT, MODULE_FRAME_HEADER, MODULE_VIDEO_DECODER, MODULE_VIDEO_DISPLAY}),
      renderer_(std::move(renderer)) {}

void RemoteVideoChain::BuildOrUpdate(int mid, const Canvas& canvas) {
    const ModuleCalls& calls = chain_.calls();
    // A transport session marks the chain as built. From then on `mid` is not read, and only a
    // changed canvas causes a call.
    if (transport() != nullptr) {
        if (canvas == sent_) return;
        SendCanvas(calls, chain_[MODULE_VIDEO_DISPLAY], canvas, renderer_());
        sent_ = canvas;
        return;
    }
    chain_.Create();
    SendCanvas(calls, chain_[MODULE_VIDEO_DISPLAY], canvas, renderer_());
    calls.SetN(MODULE_TRANSPORT, transport(), "ssrc", mid);
    sent_ = canvas;
    // Binding the transport session last makes the transport start delivering this stream.
    chain_.Bind();
}

void RemoteVideoChain::Dump(const char* path) {
    const ModuleCalls& calls = chain_.calls();
    chain_.Create({MODULE_TRANSPORT, MODULE_VIDEO_DECODER});
    // Decoding can only begin at a key frame, so one is requested when a dump starts, but not when
    // an empty path ends it. `path` is dereferenced here and must not be null.
    if (*path != '\0') calls.GetN(MODULE_TRANSPORT, transport(), "requestIFrame");
    calls.SetS(MODULE_VIDEO_DECODER, chain_[MODULE_VIDEO_DECODER], "saveStream", path);
}

std::optional<std::string> RemoteVideoChain::Status() const {
    return StreamStatus(chain_);
}

}  // namespace quentava
