#include "app/host/browser_client.h"

#include <cstdio>

#include "app/bridge/browser_event_handle.h"
#include "app/host/app_context.h"
#include "app/host/browser_app.h"
#include "app/host/render_handler.h"
#include "app/host/window_client.h"

namespace quentava {

BrowserClient::BrowserClient(std::shared_ptr<BrowserApp> app,
                             std::shared_ptr<BrowserEventHandle> bridge)
    : app_(std::move(app)), bridge_(std::move(bridge)) {}

BrowserClient::~BrowserClient() {
    if (view_) --browsers_;
    view_.reset();
}

void BrowserClient::CreateBrowser(const std::string& url) {
    int w = 0, h = 0;
    if (auto render = AppContext::Instance().render) {
        int x = 0, y = 0;
        render->GetViewRect(x, y, w, h);
    }
    if (view_) --browsers_;
    view_.reset();
    view_ = platform::WebView::Create(*this, *this, w > 0 ? w : 1000, h > 0 ? h : 662);
    if (!view_) return;
    ++browsers_;
    view_->LoadUrl(url);
}

void BrowserClient::Reload() {
    if (view_) view_->Reload();
}

void BrowserClient::CloseBrowser() {
    if (view_) view_->RequestClose();
}

void BrowserClient::WasResized(int w, int h) {
    if (view_) view_->Resize(w, h);
}
void BrowserClient::WasHidden(bool hidden) {
    if (view_) view_->SetHidden(hidden);
}
void BrowserClient::SetFocus(bool focus) {
    if (view_) view_->SetFocus(focus);
}
void BrowserClient::SendMouseMove(int x, int y, uint32_t modifiers) {
    if (view_) view_->SendMouseMove(x, y, modifiers, false);
}
void BrowserClient::SendMouseClick(int x, int y, uint32_t modifiers, platform::MouseButton button,
                                   bool up, int click_count) {
    if (view_) view_->SendMouseClick(x, y, modifiers, button, up, click_count);
}
void BrowserClient::SendMouseWheel(int x, int y, uint32_t modifiers, int delta_x, int delta_y) {
    if (view_) view_->SendMouseWheel(x, y, modifiers, delta_x, delta_y);
}
void BrowserClient::SendKeyEvent(const platform::KeyEvent& event) {
    if (view_) view_->SendKey(event);
}
void BrowserClient::ImeCommitText(const std::string& utf8) {
    if (view_) view_->CommitText(utf8);
}
void BrowserClient::Edit(platform::EditCommand command) {
    if (view_) view_->Edit(command);
}
void BrowserClient::ExecuteInMainFrame(const std::string& script) {
    if (view_) view_->RunScript(script);
}

void BrowserClient::OnPaint(const uint8_t* pixels, int width, int height, int stride,
                            const platform::PaintRect& damage) {
    if (auto render = AppContext::Instance().render) {
        render->OnPaint(pixels, width, height, stride,
                        SDL_Rect{damage.x, damage.y, damage.width, damage.height});
    }
}

void BrowserClient::OnLoadingStateChange() {
    printf("OnLoadingStateChange()\n");
    fflush(stdout);
}

void BrowserClient::OnLoadEnd(int http_status) {
    printf("OnLoadEnd(%d)\n", http_status);
    fflush(stdout);
    loaded_ = true;
}

bool BrowserClient::OnContextMenu(bool on_page) {
    // No menu on the page's background; fields, selections and links keep theirs.
    return on_page;
}

void BrowserClient::OnClose() {
    closing_ = true;
}

platform::PageHost::ContextSetup BrowserClient::OnContextCreated(const std::string& frame_url) {
    return app_->OnContextCreated(frame_url);
}

std::optional<std::string> BrowserClient::OnFunctionCall(const std::string& name,
                                                         const platform::BridgeArgument& argument) {
    return bridge_->Execute(name, argument);
}

}  // namespace quentava
