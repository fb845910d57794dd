// Request texts from the page to the bridge (jsonrpc_send), through the application's own context
// with no window, page or media modules: the JSON parse, the method lookup, every method's
// parameter checks, the settings store and the log's masking of secrets. The context's HTTP and
// log-upload services are taken away first, so that no input reaches the network. After each
// input a known request must still get its reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/bridge/browser_event_handle.h"
#include "app/host/app_context.h"
#include "app/log/log.h"

namespace {

const std::filesystem::path& Home() {
    static const std::filesystem::path home = std::filesystem::current_path() / "bridge-home";
    return home;
}

// Every request is logged, and the log has no limit of its own: it is emptied now and then.
void TrimLog() {
    static int inputs = 0;
    if (++inputs % 4096 != 0) return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Home() / "log", ignored))
        std::filesystem::resize_file(entry.path(), 0, ignored);
}

quentava::BrowserEventHandle& Bridge() {
    static auto* handle = [] {
        // The settings and the log go to a folder of the run's own.
        const std::filesystem::path& home = Home();
        std::filesystem::create_directories(home / "data");
        std::filesystem::create_directories(home / "log");
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        quentava::SetLogFolderForTesting(home / "log");
        quentava::AppContext& context = quentava::AppContext::Instance();
        context.http.reset();
        context.logger.reset();
        return new quentava::BrowserEventHandle;
    }();
    return *handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quentava::BrowserEventHandle& bridge = Bridge();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Quitting ends the application on purpose; it is the one method an input may not call.
    if (text.find("quit") != std::string::npos) return -1;
    bridge.Execute("jsonrpc_send", {quentava::platform::BridgeArgument::kText, text});
    bridge.Execute("norvi_log", {quentava::platform::BridgeArgument::kText, text});

    const auto reply = bridge.Send(R"({"method":"sys.error","params":{"error":7}})");
    if (reply != "{}") {
        std::fprintf(stderr, "a known request lost its reply\n");
        std::abort();
    }
    TrimLog();
    return 0;
}
