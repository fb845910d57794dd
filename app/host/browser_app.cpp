#include "app/host/browser_app.h"

#include <cstdio>

#include "common/json.h"
#include "platform/folders.h"

namespace quentava {

const std::vector<std::string>& BrowserApp::Switches() {
    static const std::vector<std::string> kSwitches = {"lang=zh-CN",
                                                       "locale=zh-CN",
                                                       "allow-cross-origin-auth-prompt",
                                                       "allow-external-pages",
                                                       "allow-file-access-from-files",
                                                       "no-sandbox",
                                                       "enable-nacl",
                                                       "log-severity=disable",
                                                       "single-process",
                                                       "process-per-site",
                                                       "disable-web-security",
                                                       "no-proxy-server"};
    return kSwitches;
}

platform::EngineSettings BrowserApp::EngineSettingsFor(const std::string& preference_folder,
                                                       int remote_debugging_port) {
    platform::EngineSettings settings;
    settings.data_folder = preference_folder + "data/";
    settings.cache_folder = preference_folder + "cache/";
    settings.extension_folder =
        platform::ExecutablePath().parent_path().parent_path() / "lib" / "web-extensions";
    settings.remote_debugging_port = remote_debugging_port;
    // The switches as this engine knows them. It has no sandbox unless asked for one and runs pages
    // in a web process of its own, so the sandbox and process switches need nothing; the plug-in,
    // log, prompt and external-page switches have no counterpart.
    for (const std::string& entry : Switches()) {
        size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
        if (name == "lang" || name == "locale") {
            if (settings.languages.empty() || settings.languages.back() != value) {
                settings.languages.push_back(value);
            }
        } else if (name == "allow-file-access-from-files") {
            settings.allow_file_access_from_files = true;
        } else if (name == "disable-web-security") {
            settings.disable_web_security = true;
        } else if (name == "no-proxy-server") {
            settings.use_proxy = false;
        }
    }
    return settings;
}

std::string BrowserApp::NorviInfoText(bool formatted) {
    JsonPtr info(cJSON_CreateObject());
    cJSON* version = cJSON_AddObjectToObject(info.get(), "version");
    cJSON_AddStringToObject(version, "base", "2.0.0");
    cJSON_AddStringToObject(version, "protocol", "2.0.0");
    cJSON* modules = cJSON_AddArrayToObject(version, "modules");
    cJSON* app = cJSON_CreateObject();
    cJSON_AddStringToObject(app, "name", "app");
    cJSON_AddStringToObject(app, "version", "beta0.0.4");
    cJSON_AddItemToArray(modules, app);
    cJSON_AddNumberToObject(info.get(), "bom", 1);
    cJSON_AddStringToObject(info.get(), "platform", "pc");
    cJSON_AddStringToObject(info.get(), "model", "macos");
    cJSON_AddStringToObject(info.get(), "product_process", "app");
    if (!formatted) return PrintJson(*info);
    char* text = cJSON_Print(info.get());
    std::string result = text != nullptr ? text : "";
    cJSON_free(text);
    return result;
}

platform::PageHost::ContextSetup BrowserApp::OnContextCreated(const std::string&) {
    printf("jNorviInfo:\n%s\n", NorviInfoText(true).c_str());
    fflush(stdout);
    // The console hook copies every console.log line into the application log.
    std::string script = "window.norviInfo = JSON.parse('" + NorviInfoText(false) +
                         "');\n"
                         "(function () {\n"
                         "  var previous = console.log;\n"
                         "  console.log = function () {\n"
                         "    try {\n"
                         "      var text = JSON.stringify(Array.prototype.slice.call(arguments));\n"
                         "      window.norvi_log(text.substring(1, text.length - 1));\n"
                         "    } catch (e) {}\n"
                         "    return previous.apply(console, arguments);\n"
                         "  };\n"
                         "})();\n";
    return {std::move(script), {"jsonrpc_send", "norvi_log"}};
}

}  // namespace quentava
