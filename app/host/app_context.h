// The process's application context: it owns the service objects of the application, is built once
// on the main thread before the engine starts, and is torn down in a fixed order after the main
// loop. Between the two its fields are read from other threads without a lock; only the teardown
// clears them, and by then the bridge thread has ended and the main queue is closed.
#pragma once

#include <memory>
#include <string>

namespace quentava {

class VkDb;
class WindowClient;
class RenderHandler;
class BrowserEventHandle;
class BrowserClient;
class BrowserApp;
class Media;
class Network;
class SipManager;
class HttpManager;
class Logger;

class AppContext {
  public:
    // Built on first use.
    static AppContext& Instance();

    // Releases every object in the teardown order and clears each field.
    void Teardown();

    // Asks the page to close (close true); from any thread, carried out on the main thread. With no
    // window or no browser there is nothing to close, and the main loop ends by itself.
    void RequestClose(bool close);

    std::shared_ptr<VkDb> store;
    std::shared_ptr<WindowClient> window;
    std::shared_ptr<RenderHandler> render;
    std::shared_ptr<BrowserEventHandle> bridge;
    std::shared_ptr<BrowserClient> client;
    std::shared_ptr<BrowserApp> app;
    std::shared_ptr<Media> media;
    std::shared_ptr<Network> network;
    std::shared_ptr<SipManager> sip;
    std::shared_ptr<HttpManager> http;
    std::shared_ptr<Logger> logger;
    const std::string title = " talvemo ";
    // A quit request found no page to close (main thread).
    bool quit_without_browser = false;

  private:
    AppContext();
};

// The settings file of the store: qdb in the preference folder "vintle".
std::string SettingsDatabasePath();
// The application's preference folder, ending in "/".
std::string PreferenceFolder();

}  // namespace quentava
