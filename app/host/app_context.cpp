#include "app/host/app_context.h"

#include <SDL.h>

#include "app/bridge/browser_event_handle.h"
#include "app/bridge/events.h"
#include "app/host/browser_app.h"
#include "app/host/browser_client.h"
#include "app/host/render_handler.h"
#include "app/host/window_client.h"
#include "app/log/log.h"
#include "app/orchestrator/media.h"
#include "app/services/services.h"
#include "app/store/vk_db.h"
#include "common/c_handle.h"
#include "platform/folders.h"
#include "platform/main_queue.h"

namespace quentava {
namespace {

std::string PrefPath(const char* application) {
    char* path = SDL_GetPrefPath(nullptr, application);
    std::string result = path != nullptr ? path : "";
    SDL_free(path);
    return result;
}

}  // namespace

std::string PreferenceFolder() {
    return PrefPath("Quentava");
}

std::string SettingsDatabasePath() {
    std::string folder = PrefPath("vintle");
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/qdb";
}

AppContext& AppContext::Instance() {
    // Never destroyed: threads of other libraries may still look at it while the process exits.
    static AppContext* context = new AppContext;
    return *context;
}

AppContext::AppContext() {
    store = std::make_shared<VkDb>(SettingsDatabasePath());
    window = std::make_shared<WindowClient>();
    render = std::make_shared<RenderHandler>();
    bridge = std::make_shared<BrowserEventHandle>();
    app = std::make_shared<BrowserApp>();
    client = std::make_shared<BrowserClient>(app, bridge);
    static const ModuleCalls calls;
    MediaHost host;
    host.window_size = [] {
        int w = 0, h = 0;
        if (auto shown = AppContext::Instance().window) shown->Size(w, h);
        return std::make_pair(w, h);
    };
    host.renderer = [] {
        auto shown = AppContext::Instance().window;
        return shown ? reinterpret_cast<long>(shown->renderer()) : 0L;
    };
    host.emit = [](const cJSON& event) { EmitEvent(event); };
    host.has_page = [] { return PageHasMainFrame(); };
    host.executable = platform::ExecutablePath();
    media = std::make_shared<Media>(calls, std::move(host));
    network = std::make_shared<Network>();
    sip = std::make_shared<SipManager>();
    http = std::make_shared<HttpManager>();
    logger = std::make_shared<Logger>();
}

void AppContext::Teardown() {
    bridge.reset();
    client.reset();  // closes a browser still open and ends the bridge thread
    window.reset();
    render.reset();
    media.reset();
    store.reset();
    app.reset();
    network.reset();
    sip.reset();
    http.reset();
    logger.reset();
}

void AppContext::RequestClose(bool close) {
    if (!close) return;
    platform::MainQueue& queue = platform::MainQueue::Instance();
    auto work = [this] {
        if (window && window->window() != nullptr && client && client->HasBrowser()) {
            client->CloseBrowser();
        } else {
            // Nothing to close: the loop ends by itself.
            quit_without_browser = true;
        }
    };
    if (queue.IsMainThread()) {
        work();
    } else {
        queue.Async(work);
    }
}

}  // namespace quentava
