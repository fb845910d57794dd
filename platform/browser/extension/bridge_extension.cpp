// Runs inside the engine's web process. At every new script context it asks the application what to
// set up, installs the native functions the application names and runs its set-up script; each call
// of such a function is a blocking request to the application's bridge thread over a Unix socket.
// When that socket fails the application is gone, and the web process ends with it.
#include <jsc/jsc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "platform/browser/bridge_protocol.h"
#include "platform/browser/socket_io.h"

namespace {

namespace bridge = quentava::platform::bridge;

int g_socket = -1;

// A failed exchange means the application has ended; a web process left running would spin on.
std::string Exchange(const std::string& request) {
    if (g_socket < 0) _exit(0);
    if (!bridge::WriteMessage(g_socket, request)) _exit(0);
    auto answer = bridge::ReadMessage(g_socket);
    if (!answer) _exit(0);
    return std::move(*answer);
}

std::string BytesOf(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (bytes == nullptr) return {};
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

JSCValue* OnCall(GPtrArray* arguments, gpointer user_data) {
    JSCContext* context = jsc_context_get_current();
    bridge::Call call;
    call.name = static_cast<const char*>(user_data);
    if (arguments == nullptr || arguments->len == 0) {
        call.kind = 0;
    } else if (auto* first = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
               jsc_value_is_string(first)) {
        call.kind = 1;
        call.argument = BytesOf(first);
    } else {
        call.kind = 2;
    }
    if (call.argument.size() + call.name.size() + 8 > bridge::kMaxMessage) {
        return jsc_value_new_undefined(context);
    }
    std::string answer = Exchange(bridge::EncodeCall(call));
    if (answer.empty() || answer[0] == 0) return jsc_value_new_undefined(context);
    GBytes* bytes = g_bytes_new(answer.data() + 1, answer.size() - 1);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (context == nullptr) return;
    // Dragging out of an off-screen view would start a drag session with no window to end it.
    static const char kNoDrag[] =
        "window.addEventListener('dragstart', function (e) { e.preventDefault(); }, true);";
    if (JSCValue* result = jsc_context_evaluate(context, kNoDrag, -1)) g_object_unref(result);
    if (g_socket < 0) {
        g_object_unref(context);
        return;
    }
    const char* uri = webkit_frame_get_uri(frame);
    std::string url = uri != nullptr ? uri : "";

    std::string request(1, bridge::kContextCreated);
    request += url;
    auto setup = bridge::DecodeSetup(Exchange(request));
    if (setup) {
        JSCValue* result = jsc_context_evaluate_with_source_uri(
            context, setup->script.data(), gssize(setup->script.size()), url.c_str(), 1);
        if (result != nullptr) g_object_unref(result);
        for (const std::string& name : setup->functions) {
            JSCValue* function =
                jsc_value_new_function_variadic(context, name.c_str(), G_CALLBACK(OnCall),
                                                g_strdup(name.c_str()), g_free, JSC_TYPE_VALUE);
            jsc_context_set_value(context, name.c_str(), function);
            g_object_unref(function);
        }
    }
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
    const char* path = nullptr;
    if (user_data != nullptr &&
        g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING)) {
        path = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
    }
    if (path != nullptr) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (strlen(path) < sizeof address.sun_path) {
            strcpy(address.sun_path, path);
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 &&
                connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                g_socket = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(OnWindowObjectCleared), nullptr);
}
