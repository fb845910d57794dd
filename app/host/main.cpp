// The executable Quentava: start-up, the main loop and an orderly shut-down. It takes no options of
// its own; the arguments are only printed.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/host/app_context.h"
#include "app/host/app_delegate.h"
#include "app/host/browser_app.h"
#include "app/host/main_loop.h"
#include "app/host/window_client.h"
#include "app/log/log.h"
#include "app/store/vk_db.h"
#include "platform/browser/web_view.h"
#include "platform/folders.h"
#include "platform/main_queue.h"

namespace {

// QUENTAVA_REMOTE_DEBUGGING_PORT: the inspector's port on loopback, off unless set.
int RemoteDebuggingPort() {
    const char* text = std::getenv("QUENTAVA_REMOTE_DEBUGGING_PORT");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    return *end == '\0' && port > 0 && port < 65536 ? int(port) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quentava;
    platform::MainQueue& queue = platform::MainQueue::Instance();  // this is the main thread
    for (int i = 0; i < argc; ++i)
        printf("argv[%d]=%s\n", i, argv[i]);
    fflush(stdout);

    const std::string preferences = PreferenceFolder();
    platform::EngineSettings settings =
        BrowserApp::EngineSettingsFor(preferences, RemoteDebuggingPort());

    AppContext& context = AppContext::Instance();
    if (!context.store || !context.store->is_open()) {
        fprintf(stderr, "the settings database cannot be opened: %s\n",
                SettingsDatabasePath().c_str());
        return 1;
    }
    if (!platform::StartEngine(settings)) {
        fprintf(stderr, "the web engine cannot start: no display\n");
        return 1;
    }

    AppDelegate delegate(platform::ResourceFolder() / "app" / "update.zip");
    queue.After(platform::MainQueue::Clock::now(), [&delegate] { delegate.CreateApplication(); });

    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL could not initialize! SDL_Error: %s\n", SDL_GetError());
        return 1;
    }

    std::string log_folder = preferences;
    if (!log_folder.empty() && log_folder.back() == '/') log_folder.pop_back();
    log_folder = (log_folder + "/log").substr(0, 260);
    context.logger->SetDirectory(log_folder, 5);
    context.logger->StartKeeping();

    {
        std::shared_ptr<WindowClient> window = context.window;
        MainLoop loop;
        loop.Run();
    }

    context.logger->SetEnabled(0);
    // From here on nothing waits for the main thread: a bridge call that wants it gets nothing.
    queue.Close();
    context.Teardown();
    platform::StopEngine();
    SDL_Quit();
    return 0;
}
