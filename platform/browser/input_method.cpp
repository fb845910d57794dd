/*
 * Defines a GObject subclass of WebKit's input-method context that holds at most one text for the
 * next key press. InputMethodSetCommit stores the text, FilterKey emits it as the "committed"
 * signal during the key event, and InputMethodCommitted then tells whether that happened, so the
 * order is set, send the key, ask. The preedit text is always empty, and focus, cursor and reset
 * notices are ignored.
 */
#include "platform/browser/input_method.h"

#include <webkit2/webkit2.h>

#include <new>
#include <optional>
#include <string>

namespace quentava::platform {

struct InputMethod {
    WebKitInputMethodContext parent;
    // Built and destroyed with the object (GObject memory knows no constructors).
    std::optional<std::string> pending;  // text for the next key press
    bool committed;
};

struct InputMethodClass {
    WebKitInputMethodContextClass parent_class;
};

namespace {

GType InputMethodType();

InputMethod* Cast(gpointer object) {
    return reinterpret_cast<InputMethod*>(object);
}

gboolean FilterKey(WebKitInputMethodContext* context, GdkEventKey* key) {
    InputMethod* input = Cast(context);
    // Key releases go on to the engine and leave the pending text untouched.
    if (key->type != GDK_KEY_PRESS) return FALSE;
    // A key pressed with the command key is a shortcut: it types nothing.
    if (!input->pending) return (key->state & GDK_SUPER_MASK) != 0 && !key->is_modifier;
    std::string text = std::move(*input->pending);
    // Moving the string out leaves the optional engaged, so without the reset the next key press
    // would commit again.
    input->pending.reset();
    input->committed = true;
    g_signal_emit_by_name(context, "committed", text.c_str());
    return TRUE;
}

void GetPreedit(WebKitInputMethodContext*, gchar** text, GList** underlines, guint* offset) {
    // The caller frees the text, so even an empty one has to be a heap copy.
    if (text != nullptr) *text = g_strdup("");
    if (underlines != nullptr) *underlines = nullptr;
    if (offset != nullptr) *offset = 0;
}

void Ignore(WebKitInputMethodContext*) {}
void IgnoreArea(WebKitInputMethodContext*, int, int, int, int) {}

void Finalize(GObject* object) {
    Cast(object)->pending.~optional();
    // The parent is looked up from the object's own class, which works only while no type derives
    // from this one; otherwise this function would find itself.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    context->filter_key_event = FilterKey;
    context->get_preedit = GetPreedit;
    context->notify_focus_in = Ignore;
    context->notify_focus_out = Ignore;
    context->notify_cursor_area = IgnoreArea;
    context->reset = Ignore;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
    new (&Cast(instance)->pending) std::optional<std::string>();
    Cast(instance)->committed = false;
}

GType InputMethodType() {
    static GType type = g_type_register_static_simple(
        WEBKIT_TYPE_INPUT_METHOD_CONTEXT, "QuentavaInputMethod", sizeof(InputMethodClass),
        ClassInit, sizeof(InputMethod), InstanceInit, GTypeFlags(0));
    return type;
}

}  // namespace

InputMethod* InputMethodNew() {
    return Cast(g_object_new(InputMethodType(), nullptr));
}

void InputMethodSetCommit(InputMethod* input, const char* text) {
    input->pending.reset();
    if (text != nullptr) input->pending = text;
    // With null the flag stays as it is, so the result of the last key event can still be read
    // after the text is withdrawn.
    if (text != nullptr) input->committed = false;
}

bool InputMethodCommitted(InputMethod* input) {
    return input->committed;
}

void InputMethodCommitNow(InputMethod* input, const char* text) {
    g_signal_emit_by_name(input, "committed", text);
}

}  // namespace quentava::platform
