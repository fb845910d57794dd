// The web engine behind the application's page, with no engine type in sight: an off-screen view
// that paints into a buffer, takes input events, runs scripts in its page and serves the page's
// native functions. The engine runs on the main thread and does its work in PumpEngine; the page's
// function calls are served on a bridge thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quentava::platform {

// Event flags, shared by keys and the mouse.
enum EventFlag : uint32_t {
    kCapsLockOn = 1,
    kShiftDown = 2,
    kControlDown = 4,
    kAltDown = 8,
    kCommandDown = 128,
    kNumLockOn = 256,
};

enum class MouseButton { kLeft, kMiddle, kRight };

enum class KeyEventType { kRawKeyDown, kKeyUp };

struct KeyEvent {
    KeyEventType type = KeyEventType::kRawKeyDown;
    uint32_t modifiers = 0;    // EventFlag bits
    int windows_key_code = 0;  // virtual key code, 0 when the key has none
    int native_key_code = 0;
};

enum class EditCommand { kSelectAll, kUndo, kCopy, kPaste, kRedo };

struct EngineSettings {
    std::vector<std::string> languages;      // preferred, best first
    std::filesystem::path data_folder;       // cookies, local storage
    std::filesystem::path cache_folder;      // HTTP cache
    std::filesystem::path extension_folder;  // holds the bridge extension
    int remote_debugging_port = 0;           // 0: off; served on loopback only
    // The engine's own behaviour unless the application asks otherwise.
    bool allow_file_access_from_files = false;
    bool disable_web_security = false;
    bool use_proxy = true;
};

// Before any other use, on the main thread. False when the display cannot be opened.
bool StartEngine(const EngineSettings& settings);
// One slice of the engine's work: events, painting, pending script runs. Main thread.
void PumpEngine();
// Sleeps until the engine has work (a message from its processes, a timer of its own), one of
// `fds` can be read, or `timeout` has passed (none: no limit). Main thread, between two slices;
// with no engine running it waits on `fds` alone.
void WaitForWork(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout);
void StopEngine();

// What the page calls: the argument of a native function.
struct BridgeArgument {
    enum Kind { kNone, kText, kOther } kind = kNone;
    std::string text;  // UTF-8, for kText
};

// Serves the page's side of the engine, on the bridge thread.
class PageHost {
  public:
    virtual ~PageHost() = default;
    // A new script context (a page load or a reload, of the main frame or a subframe): the script
    // to run in it first, and the names of the native functions to install on its window.
    struct ContextSetup {
        std::string script;
        std::vector<std::string> functions;
    };
    virtual ContextSetup OnContextCreated(const std::string& frame_url) = 0;
    // A call of an installed function. No value: the call is not handled (the page gets undefined).
    virtual std::optional<std::string> OnFunctionCall(const std::string& name,
                                                      const BridgeArgument& argument) = 0;
};

// A rectangle of the view in pixels, from its top left corner.
struct PaintRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Events of the view, on the main thread.
class ViewClient {
  public:
    virtual ~ViewClient() = default;
    // Premultiplied BGRA rows of the whole view; only those in `damage` (within the view, never
    // empty) differ from the last paint of the same size.
    virtual void OnPaint(const uint8_t* pixels, int width, int height, int stride,
                         const PaintRect& damage) = 0;
    // A load of the page started or ended.
    virtual void OnLoadingStateChange() = 0;
    virtual void OnLoadEnd(int http_status) = 0;
    // True: show no menu. `on_page`: the click hit neither an editable field, a link, an image nor
    // a selection. This engine shows none in any case (see web_view_gtk.cpp).
    virtual bool OnContextMenu(bool on_page) = 0;
    // The view has agreed to close (its page's unload handlers have run).
    virtual void OnClose() = 0;
};

class WebView {
  public:
    // The one view of the process. `host` serves the page's functions until the view is gone.
    static std::unique_ptr<WebView> Create(ViewClient& client, PageHost& host, int width,
                                           int height);
    virtual ~WebView() = default;

    virtual void LoadUrl(const std::string& url) = 0;
    virtual void Reload() = 0;
    virtual void Resize(int width, int height) = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual void SetFocus(bool focus) = 0;

    virtual void SendMouseMove(int x, int y, uint32_t modifiers, bool leave) = 0;
    virtual void SendMouseClick(int x, int y, uint32_t modifiers, MouseButton button, bool up,
                                int click_count) = 0;
    // Deltas in pixels; positive y scrolls up, positive x scrolls left.
    virtual void SendMouseWheel(int x, int y, uint32_t modifiers, int delta_x, int delta_y) = 0;
    virtual void SendKey(const KeyEvent& event) = 0;
    virtual void CommitText(const std::string& utf8) = 0;
    virtual void Edit(EditCommand command) = 0;

    // Runs a script in the main frame. Main thread.
    virtual void RunScript(std::string script) = 0;

    // Asks the page to close; ViewClient::OnClose follows, at the latest after a grace period.
    virtual void RequestClose() = 0;
};

}  // namespace quentava::platform
