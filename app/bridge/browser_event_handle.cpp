#include "app/bridge/browser_event_handle.h"

#include <strings.h>

#include "app/bridge/methods.h"
#include "app/log/log.h"
#include "common/json.h"

namespace quentava {
namespace {

constexpr size_t kMethodNameLimit = 256;

// Member names whose values must not reach the log.
bool IsSecretName(const char* name) {
    if (name == nullptr) return false;
    for (const char* secret : {"cookie", "password", "passwd", "pwd", "resetcookie", "token"}) {
        if (strcasecmp(name, secret) == 0) return true;
    }
    return false;
}

bool MaskSecrets(cJSON* value) {
    bool masked = false;
    for (cJSON* child = value->child; child != nullptr;) {
        cJSON* next = child->next;
        if (IsSecretName(child->string) && !cJSON_IsNull(child)) {
            cJSON* hidden = cJSON_CreateString("***");
            hidden->string = child->string;  // the name moves to the masked value
            child->string = nullptr;
            cJSON_ReplaceItemViaPointer(value, child, hidden);
            masked = true;
        } else if (cJSON_IsObject(child) || cJSON_IsArray(child)) {
            masked = MaskSecrets(child) || masked;
        }
        child = next;
    }
    return masked;
}

}  // namespace

std::string ConvertMethodName(const std::string& method, bool& too_long) {
    too_long = method.size() > kMethodNameLimit;
    std::string name = method.substr(0, std::min(method.size(), kMethodNameLimit));
    // A name ends at its first zero byte, as the page's text would in a C buffer.
    if (size_t zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return name;
}

std::string LoggedRequest(const std::string& request_text, const cJSON& request) {
    JsonPtr copy(cJSON_Duplicate(&request, true));
    if (!copy) return request_text;
    bool masked = MaskSecrets(copy.get());
    // The cookie of media_setCookie is the params text itself.
    const cJSON* method = cJSON_GetObjectItem(copy.get(), "method");
    if (cJSON_IsString(method)) {
        bool ignored = false;
        std::string name = ConvertMethodName(method->valuestring, ignored);
        cJSON* params = cJSON_GetObjectItem(copy.get(), "params");
        if (name == "media_setCookie" && params != nullptr && !cJSON_IsNull(params)) {
            cJSON* hidden = cJSON_CreateString("***");
            hidden->string = params->string;
            params->string = nullptr;
            cJSON_ReplaceItemViaPointer(copy.get(), params, hidden);
            masked = true;
        }
    }
    return masked ? PrintJson(*copy) : request_text;
}

std::optional<std::string> BrowserEventHandle::Execute(const std::string& name,
                                                       const platform::BridgeArgument& argument) {
    if (name == "jsonrpc_send") {
        if (argument.kind != platform::BridgeArgument::kText) {
            log_print(kLogInfo, "jsonrpc_send[-]%s", bridge::kNotRightJson);
            return bridge::kNotRightJson;
        }
        return Send(argument.text);
    }
    if (name == "norvi_log") {
        if (argument.kind != platform::BridgeArgument::kText) return std::nullopt;
        log_print(kLogJs, "%s", argument.text.c_str());
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> BrowserEventHandle::Send(const std::string& text) {
    JsonPtr root = ParseWholeJson(text);
    const cJSON* method = root ? cJSON_GetObjectItem(root.get(), "method") : nullptr;
    if (!cJSON_IsString(method) || method->valuestring == nullptr) {
        log_print(kLogInfo, "jsonrpc_send[-]%s", bridge::kNotRightJson);
        return bridge::kNotRightJson;
    }
    const std::string sent = method->valuestring;
    if (sent != "sys.db.read" && sent != "sys.db.write") {
        log_print(kLogInfo, "jsonrpc_send[+]%s", LoggedRequest(text, *root).c_str());
    }
    bool too_long = false;
    const std::string name = ConvertMethodName(sent, too_long);
    const bridge::MethodRow* row = too_long ? nullptr : bridge::FindMethod(name);
    if (row == nullptr) {
        log_print(kLogError, "jsonrpc_send[unknown]%s", name.c_str());
        return std::nullopt;
    }
    bridge::Request request{cJSON_GetObjectItem(root.get(), "params"),
                            cJSON_GetObjectItem(root.get(), "id")};
    bridge::Reply reply = row->run(request);
    std::string answer = bridge::ReplyText(reply);
    if (reply.kind == bridge::Reply::kEmpty) {
        log_print(kLogInfo, "jsonrpc_send[-]{}");
    } else if (name != "sys_db_read" && name != "sys_db_write") {
        log_print(kLogInfo, "jsonrpc_send[-]%s", answer.c_str());
    }
    return answer;
}

}  // namespace quentava
