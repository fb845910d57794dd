// The page's browser: it creates the one web view, forwards the window's input to it, hands its
// paints to the render handler and serves its script contexts and native functions (the latter on
// the bridge thread). Every host call without a browser does nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/browser/web_view.h"

namespace quentava {

class BrowserApp;
class BrowserEventHandle;

class BrowserClient final : public platform::ViewClient, public platform::PageHost {
  public:
    BrowserClient(std::shared_ptr<BrowserApp> app, std::shared_ptr<BrowserEventHandle> bridge);
    // A browser still open is closed at once; its bridge thread has ended when this returns.
    ~BrowserClient() override;

    // Main thread. A browser held before is released.
    void CreateBrowser(const std::string& url);
    void Reload();
    bool IsClosing() const { return closing_; }
    bool IsLoaded() const { return loaded_; }
    bool HasBrowser() const { return view_ != nullptr; }
    // Whether any browser exists now; from any thread.
    static bool AnyBrowser() { return browsers_ > 0; }
    // Asks the page to close; the loop ends once it has (IsClosing).
    void CloseBrowser();

    void WasResized(int w, int h);
    void WasHidden(bool hidden);
    void SetFocus(bool focus);
    void SendMouseMove(int x, int y, uint32_t modifiers);
    void SendMouseClick(int x, int y, uint32_t modifiers, platform::MouseButton button, bool up,
                        int click_count);
    void SendMouseWheel(int x, int y, uint32_t modifiers, int delta_x, int delta_y);
    void SendKeyEvent(const platform::KeyEvent& event);
    void ImeCommitText(const std::string& utf8);
    void Edit(platform::EditCommand command);
    // Runs a script in the main frame. Main thread; nothing without a browser.
    void ExecuteInMainFrame(const std::string& script);

    // The view's events, main thread.
    void OnPaint(const uint8_t* pixels, int width, int height, int stride,
                 const platform::PaintRect& damage) override;
    void OnLoadingStateChange() override;
    void OnLoadEnd(int http_status) override;
    bool OnContextMenu(bool on_page) override;
    void OnClose() override;

    // The page's side, bridge thread.
    ContextSetup OnContextCreated(const std::string& frame_url) override;
    std::optional<std::string> OnFunctionCall(const std::string& name,
                                              const platform::BridgeArgument& argument) override;

  private:
    std::shared_ptr<BrowserApp> app_;
    std::shared_ptr<BrowserEventHandle> bridge_;
    std::unique_ptr<platform::WebView> view_;
    std::atomic<bool> closing_ = false;
    std::atomic<bool> loaded_ = false;
    static inline std::atomic<int> browsers_ = 0;
};

}  // namespace quentava
