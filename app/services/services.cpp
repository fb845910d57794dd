/*
 * Tells the page about upgrades, HTTP requests and SIP callbacks by emitting JSON events. Small
 * helpers build the cJSON trees, and the SipManager handlers all send theirs through SipEvent,
 * which drops the event when the page has no main frame. HttpManager::Upgrade starts two
 * activities that do not wait for each other: a timed progress loop, and the download and
 * installation in HtmlManager, which ends in UpgradeDone on the main queue.
 */
#include "app/services/services.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/bridge/events.h"
#include "app/host/app_context.h"
#include "app/host/browser_client.h"
#include "app/log/log.h"
#include "app/package/html_manager.h"
#include "app/package/package_signature.h"
#include "common/json.h"
#include "platform/main_queue.h"
#include "platform/open_url.h"
#include "platform/platform_log.h"

namespace quentava {
namespace {

// Only `event` owns memory here. `params` and `info` are borrowed pointers into its tree, while
// `item` is created detached and belongs to the tree only once it is added to the array.
JsonPtr UpgradeEvent(int taskid, int current, int total, int error, const char* message) {
    JsonPtr event(cJSON_CreateObject());
    cJSON_AddStringToObject(event.get(), "method", "event.sys.upgrade");
    cJSON* params = cJSON_AddObjectToObject(event.get(), "params");
    cJSON_AddNumberToObject(params, "taskid", taskid);
    cJSON_AddBoolToObject(params, "cancellable", false);
    cJSON* info = cJSON_AddArrayToObject(params, "info");
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", "macos");
    cJSON_AddStringToObject(item, "status", "download");
    cJSON_AddNumberToObject(item, "current", current);
    cJSON_AddNumberToObject(item, "total", total);
    cJSON_AddNumberToObject(item, "error", error);
    cJSON_AddStringToObject(item, "errmsg", message);
    cJSON_AddItemToArray(info, item);
    return event;
}

// Timed progress, independent of the real download.
void UpgradeProgressLoop() {
    if (!PageHasMainFrame()) return;
    for (int task = 0; task < 6; ++task) {
        // Tested in each round because this detached thread may still be running when the main
        // queue closes.
        if (platform::MainQueue::Instance().IsClosed()) return;
        // `current` goes 15, 30, 45, 60, 75, 90 and stops short of the total of 100. The round
        // number serves as the task id, and the six rounds take about 1.2 seconds.
        EmitEvent(*UpgradeEvent(task, 15 * (task + 1), 100, 0, ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void UpgradeDone(const std::optional<std::filesystem::path>& folder, const std::string&) {
    // A missing folder marks failure. The page gets the same message whichever step failed;
    // HtmlManager logs the detail.
    if (!folder) {
        platform::PlatformLog("[upgrade] fail --000--");
        EmitEvent(*UpgradeEvent(0, 0, 0, 1, "download failed"));
        return;
    }
    platform::PlatformLog("[upgrade] ok --000--");
    // The page's files have been replaced on disk, so the page is loaded again to use them.
    if (auto client = AppContext::Instance().client) client->Reload();
}

// `log_label` names the line in the debug log ("onLoginResult" and so on), null for none.
void SipEvent(const char* method, JsonPtr params, const char* log_label) {
    if (!PageHasMainFrame()) return;
    JsonPtr event(cJSON_CreateObject());
    cJSON_AddStringToObject(event.get(), "method", method);
    // release hands the tree over to `event`, which frees it. With null `params` the event goes
    // out without that member.
    if (params) cJSON_AddItemToObject(event.get(), "params", params.release());
    if (log_label != nullptr) {
        log_print(kLogDebug, "%s szMethod = %s", log_label, PrintJson(*event).c_str());
    }
    EmitEvent(*event);
}

JsonPtr CallbackParams(const char* name, int error) {
    JsonPtr params(cJSON_CreateObject());
    cJSON_AddStringToObject(params.get(), "method", name);
    // INT32_MIN stands for "no result" and is what onBye passes. onLogin(0) gives
    // {"method":"onLogin","result":{"errno":0}}, while onBye gives only the method.
    if (error != INT32_MIN) {
        cJSON* result = cJSON_AddObjectToObject(params.get(), "result");
        cJSON_AddNumberToObject(result, "errno", error);
    }
    return params;
}

}  // namespace

std::string ProductDownloadPage() {
    const char* page = std::getenv("QUENTAVA_PRODUCT_DOWNLOAD_PAGE");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return page != nullptr ? page : "";
}

void HttpManager::OpenBrowser(const std::string& url) {
    platform::PlatformLog("openBrowserURL: %s", url.c_str());
    platform::OpenUrl(url);
}

void HttpManager::HttpRequest(int id, const std::string& url) {
    // `id` and `url` are copied because the detached thread can outlive the call and the caller's
    // string.
    std::thread([id, url] {
        JsonPtr event(cJSON_CreateObject());
        cJSON_AddStringToObject(event.get(), "method", "event.http.onResponse");
        cJSON_AddNumberToObject(event.get(), "id", id);
        cJSON* params = cJSON_AddObjectToObject(event.get(), "params");
        cJSON_AddNumberToObject(params, "code", -1);
        cJSON_AddStringToObject(params, "url", url.c_str());
        if (PageHasMainFrame()) EmitEvent(*event);
    }).detach();
}

void HttpManager::Upgrade(const std::string& url) {
    // Started first so that the page sees progress at once. The loop knows nothing of the outcome,
    // so a failure event can arrive between its steps.
    std::thread(UpgradeProgressLoop).detach();
    platform::PlatformLog("%s", url.c_str());
    HtmlManager::Shared().Upgrade(url, TrustedPackageKey(), UpgradeDone);
}

void SipManager::onLogin(int error) {
    SipEvent("event.sip.onCallback", CallbackParams("onLogin", error), "onLoginResult");
}

void SipManager::onMessageNew(const std::string& text) {
    log_print(kLogDebug, "onMessageNew data = %s", text.c_str());
    // The parsed message becomes `params` itself, without the method and result members that
    // CallbackParams builds.
    SipEvent("event.sip.onCallback", ParseJson(text), "onMessageNew");
}

void SipManager::onInvite(int error) {
    SipEvent("event.sip.onCallback", CallbackParams("onInvite", error), nullptr);
}

void SipManager::onBye() {
    SipEvent("event.sip.onCallback", CallbackParams("onBye", INT32_MIN), nullptr);
}

void SipManager::onHeartBeat(int error, const std::string& time) {
    JsonPtr params = CallbackParams("onHeartBeat", error);
    // `result` points into `params`, which keeps owning it, so the time has to be added before
    // `params` is moved into SipEvent.
    cJSON* result = cJSON_GetObjectItem(params.get(), "result");
    JsonPtr parsed = ParseJson(time);
    // The time is nested as a JSON value and not as quoted text: "1700" arrives as the number
    // 1700. If parsing gives nothing, the member is still there, as null.
    cJSON_AddItemToObject(result, "time", parsed ? parsed.release() : cJSON_CreateNull());
    SipEvent("event.sip.onCallback", std::move(params), "onLoginResult");
}

void SipManager::onNetworkChange(int status) {
    JsonPtr params(cJSON_CreateObject());
    cJSON_AddStringToObject(params.get(), "device", "eth0");
    cJSON_AddNumberToObject(params.get(), "status", status);
    // Sent under its own method name, with device and status directly in `params`, unlike the SIP
    // callbacks.
    SipEvent("event.network.statusChanged", std::move(params), "onNetworkChange");
}

}  // namespace quentava
