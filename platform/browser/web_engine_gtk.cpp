// The web engine's process-wide side over WebKitGTK: GTK on the X display, the one web context with
// its data folders, languages and bridge extension, the page settings every view is made with, and
// the pump that gives the engine its share of the main thread.
#include "platform/browser/web_engine_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser/bridge_server.h"

namespace quentava::platform {
namespace {

struct Engine {
    WebKitWebContext* context = nullptr;
    EngineSettings settings;
    BridgeServer bridge;
};
Engine* g_engine = nullptr;

void OnInitializeExtensions(WebKitWebContext* context, gpointer) {
    webkit_web_context_set_web_extensions_directory(context,
                                                    g_engine->settings.extension_folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(g_engine->bridge.socket_path().c_str()));
}

}  // namespace

bool StartEngine(const EngineSettings& settings) {
    // Image rendering and shared-memory buffers keep every frame in reach of the CPU; the
    // off-screen window is read back after each damage.
    setenv("GDK_RENDERING", "image", 1);
    setenv("GDK_SCALE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 1);
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    if (settings.remote_debugging_port > 0 && settings.remote_debugging_port < 65536) {
        std::string address = "127.0.0.1:" + std::to_string(settings.remote_debugging_port);
        setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), 1);
    } else {
        unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return false;

    g_engine = new Engine;
    g_engine->settings = settings;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", settings.data_folder.c_str(), "base-cache-directory",
        settings.cache_folder.c_str(), nullptr);
    if (!settings.use_proxy) {
        webkit_website_data_manager_set_network_proxy_settings(
            data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    }
    g_engine->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    std::vector<const char*> languages;
    for (const std::string& language : settings.languages)
        languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(g_engine->context, languages.data());
    webkit_web_context_set_cache_model(g_engine->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(g_engine->context, "initialize-web-extensions",
                     G_CALLBACK(OnInitializeExtensions), nullptr);
    return true;
}

void PumpEngine() {
    if (g_engine == nullptr) return;
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    PumpView();
}

namespace {

// The earlier of two poll timeouts in milliseconds, where -1 is none.
int Earlier(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

void WaitForWork(std::span<const int> fds, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<GPollFD> polled;
    for (int fd : fds)
        polled.push_back({fd, G_IO_IN, 0});
    int wait = timeout ? int(std::max<std::chrono::milliseconds::rep>(timeout->count(), 0)) : -1;
    GMainContext* context = g_main_context_default();
    // What GLib itself would wait on in an iteration, with ours added; nothing is dispatched here,
    // the next slice does that.
    bool acquired = g_engine != nullptr && g_main_context_acquire(context);
    if (acquired) {
        gint priority = 0;
        if (g_main_context_prepare(context, &priority)) {
            wait = 0;
        } else {
            size_t ours = polled.size();
            gint engine_wait = -1;
            gint wanted = 8;
            for (;;) {
                polled.resize(ours + size_t(wanted));
                gint count = g_main_context_query(context, priority, &engine_wait,
                                                  polled.data() + ours, wanted);
                if (count <= wanted) {
                    polled.resize(ours + size_t(count));
                    break;
                }
                wanted = count;
            }
            wait = Earlier(wait, engine_wait);
            if (std::optional<gint64> at = ViewDeadline()) {
                gint64 left = (*at - g_get_monotonic_time() + 999) / 1000;
                wait = Earlier(wait, int(std::clamp<gint64>(left, 0, G_MAXINT)));
            }
        }
    }
    if (wait != 0) g_poll(polled.data(), guint(polled.size()), wait);
    if (acquired) g_main_context_release(context);
}

void StopEngine() {
    if (g_engine == nullptr) return;
    g_engine->bridge.Stop();
    g_object_unref(g_engine->context);
    delete g_engine;
    g_engine = nullptr;
}

WebKitWebView* NewEngineView() {
    if (g_engine == nullptr) return nullptr;
    const EngineSettings& config = g_engine->settings;
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(
        settings, "allow-file-access-from-file-urls", gboolean(config.allow_file_access_from_files),
        "allow-universal-access-from-file-urls", gboolean(config.allow_file_access_from_files),
        "disable-web-security", gboolean(config.disable_web_security), "enable-smooth-scrolling",
        FALSE, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS,
        "enable-developer-extras", gboolean(config.remote_debugging_port != 0),
        "javascript-can-access-clipboard", TRUE, nullptr);
    // The engine's damage-based compositing ("UseDamagingInformationForCompositing") stays off:
    // with it, a blink of the caret left only the caret in the view's picture.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              g_engine->context, "settings", settings, nullptr));
    g_object_unref(settings);
    return view;
}

bool StartBridge(PageHost& host) {
    return g_engine != nullptr && g_engine->bridge.Start(host);
}

void StopBridge() {
    if (g_engine != nullptr) g_engine->bridge.Stop();
}

}  // namespace quentava::platform
