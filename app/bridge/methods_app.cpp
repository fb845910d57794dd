#include <cstdlib>

#include "app/bridge/methods.h"
#include "app/host/app_context.h"
#include "app/host/window_client.h"
#include "app/log/log.h"
#include "app/orchestrator/media.h"
#include "app/services/services.h"
#include "app/store/vk_db.h"

namespace quentava::bridge {
namespace {

AppContext& Context() {
    return AppContext::Instance();
}

std::optional<std::string> TableOf(const cJSON* params) {
    const cJSON* name = Member(params, "tname");
    if (!IsOf(name, Type::kText)) return std::nullopt;
    return std::string(name->valuestring);
}

Reply DbRead(const Request& request) {
    JsonPtr values(cJSON_CreateArray());
    const cJSON* keys = Member(request.params, "keys");
    auto store = Context().store;
    if (cJSON_IsArray(keys) && store) {
        std::optional<std::string> table = TableOf(request.params);
        const cJSON* key = nullptr;
        cJSON_ArrayForEach(key, keys) {
            JsonPtr value;
            if (IsOf(key, Type::kText)) {
                if (auto text = store->Get(table, key->valuestring)) value = ParseJson(*text);
            }
            cJSON_AddItemToArray(values.get(), value ? value.release() : cJSON_CreateNull());
        }
    }
    return Result(std::move(values));
}

Reply DbWrite(const Request& request) {
    const cJSON* data = Member(request.params, "data");
    auto store = Context().store;
    if (!cJSON_IsObject(data) || !store) return Empty();
    std::optional<std::string> table = TableOf(request.params);
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, data) {
        if (member->string == nullptr || member->string[0] == '\0') continue;
        if (cJSON_IsNull(member)) {
            store->Set(table, member->string, std::nullopt);
        } else {
            store->Set(table, member->string, PrintJson(*member));
        }
    }
    return Empty();
}

Reply Execute(const Request& request) {
    // The page may not run commands: the text is checked and nothing is run.
    return Has(request.params, {{"cmd", Type::kText}}) ? Empty() : ParamsError();
}

Reply OpenBrowser(const Request& request) {
    if (!Has(request.params, {{"url", Type::kText}})) return ParamsError();
    if (auto http = Context().http) http->OpenBrowser(TextMember(request.params, "url"));
    return Empty();
}

Reply UploadLog(const Request& request) {
    if (!Has(request.params, {{"url", Type::kText}, {"clientID", Type::kText}})) {
        return ParamsError();
    }
    if (auto logger = Context().logger) logger->Upload(TextMember(request.params, "url"));
    return Empty();
}

Reply Upgrade(const Request& request) {
    const cJSON* params = request.params;
    if (!cJSON_IsObject(params)) return ParamsError();
    const cJSON* module = Member(params, "module");
    if (IsOf(module, Type::kText) && std::string(module->valuestring) == "web") {
        if (!Has(params, {{"url", Type::kText}})) return ParamsError();
        if (auto http = Context().http) http->Upgrade(TextMember(params, "url"));
        return Empty();
    }
    const cJSON* install = Member(Member(params, "content"), "install");
    if (!Has(params, {{"host", Type::kText}, {"content", Type::kObject}}) ||
        !Has(install, {{"url-http", Type::kText}})) {
        return ParamsError();
    }
    if (auto http = Context().http) http->OpenBrowser(ProductDownloadPage());
    return Empty();
}

Reply Quit(const Request&) {
    Context().RequestClose(true);
    return Empty();
}

Reply Error(const Request& request) {
    return Has(request.params, {{"error", Type::kNumber}}) ? Empty() : ParamsError();
}

template <void (WindowClient::*Action)()>
Reply WindowAction(const Request&) {
    if (auto window = Context().window) (window.get()->*Action)();
    return Empty();
}

Reply DesktopSize(const Request&) {
    int w = 0, h = 0;
    if (auto window = Context().window) window->GetDesktopSize(w, h);
    JsonPtr size(cJSON_CreateObject());
    cJSON_AddNumberToObject(size.get(), "w", w);
    cJSON_AddNumberToObject(size.get(), "h", h);
    return Result(std::move(size));
}

Reply Resize(const Request& request) {
    if (!Has(request.params, {{"w", Type::kNumber}, {"h", Type::kNumber}})) return ParamsError();
    if (auto window = Context().window) {
        window->Resize(IntMember(request.params, "w"), IntMember(request.params, "h"));
    }
    return Empty();
}

Reply MovableRect(const Request& request) {
    const cJSON* p = request.params;
    if (!Has(p, {{"x", Type::kNumber},
                 {"y", Type::kNumber},
                 {"w", Type::kNumber},
                 {"h", Type::kNumber}})) {
        return ParamsError();
    }
    if (auto window = Context().window) {
        window->SetMovableRect(IntMember(p, "x"), IntMember(p, "y"), IntMember(p, "w"),
                               IntMember(p, "h"));
    }
    return Empty();
}

// Hands each of the request's "items" to `each` with the media, which may be gone. No items is
// nothing to do; the first item that `each` refuses ends the request with a parameter error.
template <class Each>
Reply ForEachItem(const Request& request, Each each) {
    const cJSON* items = Member(request.params, "items");
    if (items == nullptr) return Empty();
    if (!cJSON_IsArray(items)) return ParamsError();
    auto media = Context().media;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, items) {
        if (!each(item, media.get())) return ParamsError();
    }
    return Empty();
}

Reply Attach(const Request& request) {
    return ForEachItem(request, [](const cJSON* item, Media* media) {
        if (!Has(item, {{"name", Type::kText},
                        {"get", Type::kBool},
                        {"update", Type::kBool},
                        {"interval", Type::kNumber}})) {
            return false;
        }
        if (media) {
            media->Attach(TextMember(item, "name"), cJSON_IsTrue(Member(item, "get")),
                          cJSON_IsTrue(Member(item, "update")), IntMember(item, "interval"));
        }
        return true;
    });
}

Reply Detach(const Request& request) {
    return ForEachItem(request, [](const cJSON* item, Media* media) {
        if (!IsOf(item, Type::kText)) return false;
        if (media) media->Detach(item->valuestring);
        return true;
    });
}

Reply OpenAll(const Request&) {
    if (auto media = Context().media) media->OpenDumps();
    return Text("\"./\"");
}

Reply CloseAll(const Request&) {
    if (auto media = Context().media) media->CloseDumps();
    return Empty();
}

Reply NetworkCheck(const Request& request) {
    const cJSON* iperf = Member(request.params, "iperf");
    return Has(iperf,
               {{"host", Type::kText}, {"port", Type::kNumber}, {"bandwidth", Type::kNumber}})
               ? Empty()
               : ParamsError();
}

Reply QueryClientId(const Request& request) {
    const cJSON* p = request.params;
    const char* address = Member(p, "email") != nullptr ? "email" : "tel";
    return Has(p, {{address, Type::kText},
                   {"serverIp", Type::kText},
                   {"serverPort", Type::kNumber},
                   {"password", Type::kText}})
               ? Empty()
               : ParamsError();
}

Reply HttpRequest(const Request& request) {
    if (request.id == nullptr || cJSON_IsNull(request.id) ||
        !Has(request.params, {{"url", Type::kText}})) {
        return ParamsError();
    }
    if (auto http = Context().http) {
        http->HttpRequest(IntOf(request.id), TextMember(request.params, "url"));
    }
    return Empty();
}

constexpr MethodRow kAppMethods[] = {
    {"sys_db_read", DbRead},
    {"sys_db_write", DbWrite},
    {"sys_execute", Execute},
    {"sys_openBrowser", OpenBrowser},
    {"sys_uploadLog", UploadLog},
    {"sys_upgrade", Upgrade},
    {"sys_quit", Quit},
    {"sys_error", Error},
    {"wnd_full", WindowAction<&WindowClient::FullScreen>},
    {"wnd_getDesktopSize", DesktopSize},
    {"wnd_min", WindowAction<&WindowClient::Minimize>},
    {"wnd_max", WindowAction<&WindowClient::Maximize>},
    {"wnd_normal", WindowAction<&WindowClient::Normal>},
    {"wnd_resize", Resize},
    {"wnd_setMovableRect", MovableRect},
    {"notify_attach", Attach},
    {"notify_detach", Detach},
    {"debug_openAll", OpenAll},
    {"debug_closeAll", CloseAll},
    {"network_check", NetworkCheck},
    {"sip_bye", Nothing},
    {"sip_invite", Nothing},
    {"sip_login", Nothing},
    {"sip_logout", Nothing},
    {"sip_openNAT", Nothing},
    {"sip_queryClientID", QueryClientId},
    {"sip_reLogin", Nothing},
    {"sip_sendInfo", Nothing},
    {"sip_sendMessage", Nothing},
    {"http_request", HttpRequest},
};

}  // namespace

std::span<const MethodRow> AppMethods() {
    return kAppMethods;
}

}  // namespace quentava::bridge
