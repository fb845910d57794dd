#include "app/bridge/events.h"

#include <cstdio>

#include "app/host/app_context.h"
#include "app/host/browser_client.h"
#include "common/json.h"
#include "platform/main_queue.h"

namespace quentava {

std::string EventScript(const std::string& event_json) {
    JsonPtr parsed = ParseWholeJson(event_json);
    if (!parsed) return {};
    // JSON is an expression in scripts; printing it again leaves only escaped strings inside.
    std::string text = PrintJson(*parsed);
    std::string safe;
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // U+2028 and U+2029 end a line in older script parsers.
        if (text.compare(i, 3, "\xe2\x80\xa8") == 0 || text.compare(i, 3, "\xe2\x80\xa9") == 0) {
            safe += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            safe.push_back(text[i]);
        }
    }
    return "if(norviInfo.jsonrpc_event) norviInfo.jsonrpc_event(" + safe + ");";
}

bool PageHasMainFrame() {
    return BrowserClient::AnyBrowser();
}

void EmitEvent(const cJSON& event) {
    std::string text = PrintJson(event);
    printf("%s\n", text.c_str());
    fflush(stdout);
    std::string script = EventScript(text);
    if (script.empty()) return;
    platform::MainQueue::Instance().Async([script = std::move(script)] {
        if (auto client = AppContext::Instance().client) client->ExecuteInMainFrame(script);
    });
}

}  // namespace quentava
