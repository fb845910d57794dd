// The web view over WebKitGTK, rendered into an off-screen GTK window whose surface is read after
// every damage. Input arrives as engine-neutral events and is turned into GDK events sent straight
// to the view widget, one at a time and in order (see InputQueue).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

#include "platform/browser/caret_blink.h"
#include "platform/browser/changed_area.h"
#include "platform/browser/input_method.h"
#include "platform/browser/input_queue.h"
#include "platform/browser/key_map.h"
#include "platform/browser/option_menu.h"
#include "platform/browser/web_engine_gtk.h"
#include "platform/browser/web_view.h"
#include "platform/main_queue.h"

namespace quentava::platform {
namespace {

guint32 Now() {
    return guint32(g_get_monotonic_time() / 1000);
}

GdkModifierType GdkModifiers(uint32_t flags) {
    unsigned state = 0;
    if (flags & kShiftDown) state |= GDK_SHIFT_MASK;
    if (flags & kControlDown) state |= GDK_CONTROL_MASK;
    if (flags & kAltDown) state |= GDK_MOD1_MASK;
    if (flags & kCommandDown) state |= GDK_SUPER_MASK;
    if (flags & kCapsLockOn) state |= GDK_LOCK_MASK;
    if (flags & kNumLockOn) state |= GDK_MOD2_MASK;
    return GdkModifierType(state);
}

class GtkWebView final : public WebView {
  public:
    GtkWebView(ViewClient& client, int width, int height);
    ~GtkWebView() override;

    void LoadUrl(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }
    void Reload() override { webkit_web_view_reload(view_); }
    void Resize(int width, int height) override;
    void SetHidden(bool hidden) override { gtk_widget_set_visible(widget(), !hidden); }
    void SetFocus(bool focus) override;
    void SendMouseMove(int x, int y, uint32_t modifiers, bool leave) override;
    void SendMouseClick(int x, int y, uint32_t modifiers, MouseButton button, bool up,
                        int click_count) override;
    void SendMouseWheel(int x, int y, uint32_t modifiers, int delta_x, int delta_y) override;
    void SendKey(const KeyEvent& event) override;
    void CommitText(const std::string& utf8) override;
    void Edit(EditCommand command) override;
    void RunScript(std::string script) override;
    void RequestClose() override;

    void Paint();
    void SendHeldKey();
    void DrainInput();
    std::optional<gint64> InputDeadline() const { return input_queue_.GiveUpAt(); }

  private:
    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    std::string MainFrameUrl() const {
        const char* uri = webkit_web_view_get_uri(view_);
        return uri != nullptr ? uri : "";
    }
    // The caret's blinking: see CaretBlink.
    void StartCaretBlink();
    void RestCaret(bool rest);
    void CaretPressed();
    void QueueCaretCheck();
    GdkEvent* NewEvent(GdkEventType type) const;
    GdkModifierType PointerState(uint32_t modifiers) const;
    void Deliver(GdkEvent* event);
    void Queue(InputQueue::Deliver deliver, bool motion = false);
    static void OnProbeAnswered(GObject*, GAsyncResult* result, gpointer self);
    static void OnCaretKind(GObject* view, GAsyncResult* result, gpointer self);
    bool SendKeyNow(const KeyEvent& event, const char* commit);
    bool MenuTakesMouse(int x, int y, bool press, bool up);

    // The next pass compares the view's picture with the last one handed on.
    void MarkDamaged() { damaged_ = true; }
    static gboolean OnDamage(GtkWidget*, GdkEvent*, gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer self);
    static gboolean OnShowOptionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*,
                                     GdkRectangle* area, gpointer self);
    static void OnClose(WebKitWebView*, gpointer self);
    static void OnTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    ViewClient& client_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    InputMethod* input_ = nullptr;
    OptionMenu menu_;
    bool damaged_ = false;
    PaintHistory history_;  // the last picture handed on
    bool closed_ = false;
    int width_ = 0, height_ = 0;
    int mouse_x_ = 0, mouse_y_ = 0;
    unsigned buttons_ = 0;  // GDK button masks held
    std::optional<KeyEvent> held_key_;
    InputQueue input_queue_;
    // The toolkit's blink period as the user left it, given back when the view goes.
    gint user_blink_time_ = 1200;
    std::optional<CaretBlink> caret_;  // none when the caret never rests
    bool caret_check_queued_ = false;
};

GtkWebView* g_view = nullptr;  // the one view, for the pump

GtkWebView::GtkWebView(ViewClient& client, int width, int height) : client_(client) {
    window_ = gtk_offscreen_window_new();
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
        gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    // A mnemonic modifier makes GTK look up a toplevel X window at the first focus change.
    gtk_window_set_mnemonic_modifier(GTK_WINDOW(window_), GdkModifierType(0));

    view_ = NewEngineView();
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    input_ = InputMethodNew();
    webkit_web_view_set_input_method_context(view_, WEBKIT_INPUT_METHOD_CONTEXT(input_));

    gtk_container_add(GTK_CONTAINER(window_), widget());
    g_signal_connect(window_, "damage-event", G_CALLBACK(OnDamage), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view_, "show-option-menu", G_CALLBACK(OnShowOptionMenu), this);
    g_signal_connect(view_, "close", G_CALLBACK(OnClose), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnTerminated), this);
    Resize(width, height);
    gtk_widget_show_all(window_);
    g_view = this;
    StartCaretBlink();
}

GtkWebView::~GtkWebView() {
    g_view = nullptr;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", user_blink_time_, nullptr);
    input_queue_.Clear();
    menu_.Close();
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_terminate_web_process(view_);
    StopBridge();
    gtk_widget_destroy(window_);
    // Let the engine finish the teardown it has queued.
    gint64 end = g_get_monotonic_time() + 100'000;
    while (g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

void GtkWebView::Resize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(widget(), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void GtkWebView::SetFocus(bool focus) {
    if (focus) {
        gtk_widget_grab_focus(widget());
        CaretPressed();
    }
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = focus;
    gtk_widget_send_focus_change(widget(), event);
    gdk_event_free(event);
}

// The engine blinks its caret as the toolkit's settings say; a caret that never blinks, or never
// stops, needs nothing here.
void GtkWebView::StartCaretBlink() {
    gboolean blinks = TRUE;
    gint timeout = 10;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time",
                 &user_blink_time_, "gtk-cursor-blink-timeout", &timeout, nullptr);
    if (!blinks || timeout == G_MAXINT) return;
    caret_.emplace(std::chrono::seconds(timeout), [this](bool rest) { RestCaret(rest); });
    CaretPressed();
}

namespace {

// What kind of caret the focused element shows: "restart" for a caret that kCaretRestart can start
// again (a text field or editable content whose selection is one point), "keep" for a caret that
// no script can reach (the number and email fields give a script no selection), "none" for no
// caret at all.
constexpr char kCaretKind[] = R"JS((function () {
  var field = document.activeElement;
  if (!field) return 'none';
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    if (field.selectionStart === null) {
      var still = ['checkbox', 'radio', 'range', 'color', 'button', 'submit', 'reset', 'file',
                   'image', 'hidden'];
      return field.readOnly || field.disabled || still.indexOf(field.type) >= 0 ? 'none' : 'keep';
    }
    return field.selectionStart === field.selectionEnd ? 'restart' : 'none';
  }
  var selection = document.getSelection();
  if (field.isContentEditable && selection && selection.rangeCount > 0 && selection.isCollapsed)
    return 'restart';
  return 'none';
})())JS";

// The engine takes a new blink period only when its caret starts again, which a new selection
// does; a focus change did not, in a page that nothing else repaints. So the focused field's
// selection is taken away and, once the page has been drawn without it, given back as it was. A
// press in between gives it back at once, before the press reaches the page.
constexpr char kCaretRestart[] = R"JS((function () {
  var field = document.activeElement;
  var selection = document.getSelection();
  var restore = null;
  if ((field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) &&
      field.selectionStart !== null) {
    var start = field.selectionStart, end = field.selectionEnd, way = field.selectionDirection;
    restore = function () {
      if (document.activeElement === field) field.setSelectionRange(start, end, way);
    };
  } else if (field && field.isContentEditable && selection && selection.rangeCount > 0) {
    var range = selection.getRangeAt(0);
    restore = function () { selection.removeAllRanges(); selection.addRange(range); };
  }
  if (!restore) return;
  selection.removeAllRanges();
  var once = function () {
    if (window.__quentavaRestoreCaret !== once) return;
    window.__quentavaRestoreCaret = null;
    restore();
  };
  window.__quentavaRestoreCaret = once;
  requestAnimationFrame(function () { requestAnimationFrame(once); });
  setTimeout(once, 250);
})();)JS";

constexpr char kCaretRestoreNow[] =
    "window.__quentavaRestoreCaret && window.__quentavaRestoreCaret();";

void SetBlinkTime(gint milliseconds) {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", milliseconds, nullptr);
}

}  // namespace

// A resting caret is held still, shown, by an endless blink period. The page is asked first what
// caret it shows; one that cannot be started again keeps blinking.
void GtkWebView::RestCaret(bool rest) {
    if (!rest) {
        SetBlinkTime(user_blink_time_);
        RunScript(kCaretRestoreNow);
    } else if (!gtk_widget_has_focus(widget())) {
        SetBlinkTime(G_MAXINT);  // no caret is shown; the focus brings the blinking back
    } else {
        webkit_web_view_evaluate_javascript(view_, kCaretKind, -1, nullptr, nullptr, nullptr,
                                            OnCaretKind, this);
    }
}

void GtkWebView::OnCaretKind(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string kind = "keep";
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        kind = text;
        g_free(text);
    }
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (g_view != self || !g_view->caret_ || !g_view->caret_->resting()) return;
    if (kind == "keep") {
        // Blinks on, and is asked again a timeout from now.
        g_view->caret_->Pressed(MainQueue::Clock::now());
        g_view->QueueCaretCheck();
        return;
    }
    SetBlinkTime(G_MAXINT);
    if (kind == "restart") g_view->RunScript(kCaretRestart);
}

void GtkWebView::CaretPressed() {
    if (!caret_) return;
    caret_->Pressed(MainQueue::Clock::now());
    QueueCaretCheck();
}

void GtkWebView::QueueCaretCheck() {
    std::optional<MainQueue::Clock::time_point> due = caret_->Due();
    if (caret_check_queued_ || !due) return;
    caret_check_queued_ = true;
    MainQueue::Instance().After(*due, [this] {
        if (g_view != this) return;
        caret_check_queued_ = false;
        caret_->Check(MainQueue::Clock::now());
        QueueCaretCheck();
    });
}

GdkEvent* GtkWebView::NewEvent(GdkEventType type) const {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* target = gtk_widget_get_window(widget());
    event->any.window = GDK_WINDOW(g_object_ref(target));
    event->any.send_event = TRUE;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget()));
    GdkDevice* device = type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE
                            ? gdk_seat_get_keyboard(seat)
                            : gdk_seat_get_pointer(seat);
    if (device != nullptr) gdk_event_set_device(event, device);
    return event;
}

void GtkWebView::Deliver(GdkEvent* event) {
    gtk_widget_event(widget(), event);
    gdk_event_free(event);
}

void GtkWebView::Queue(InputQueue::Deliver deliver, bool motion) {
    input_queue_.Add(std::move(deliver), motion);
    DrainInput();
}

void GtkWebView::DrainInput() {
    input_queue_.Drain([this] {
        // A question the page answers in its turn, after the events sent before it; it changes
        // nothing, and its answer needs no script value on this side.
        webkit_web_view_can_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY, nullptr,
                                                    OnProbeAnswered, this);
    });
}

void GtkWebView::OnProbeAnswered(GObject* view, GAsyncResult* result, gpointer self) {
    // The answer, or the error of a page that went away: either way the event before it is done.
    GError* error = nullptr;
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error != nullptr) g_error_free(error);
    if (g_view != self) return;
    g_view->input_queue_.Answered();
    g_view->DrainInput();
}

bool GtkWebView::MenuTakesMouse(int x, int y, bool press, bool up) {
    if (!menu_.IsOpen()) return false;
    if (!press) {
        if (menu_.Hover(x, y)) MarkDamaged();
        return menu_.Contains(x, y);
    }
    if (up) return true;
    menu_.Click(x, y);  // picks an item or closes the menu
    MarkDamaged();
    return true;
}

// What every pointer event carries: its time, where it happens, and the modifiers with the
// buttons held before it.
template <class PointerFields>
void SetPointer(PointerFields& fields, int x, int y, GdkModifierType state) {
    fields.time = Now();
    fields.x = x;
    fields.y = y;
    fields.x_root = x;
    fields.y_root = y;
    fields.state = state;
}

GdkModifierType GtkWebView::PointerState(uint32_t modifiers) const {
    return GdkModifierType(GdkModifiers(modifiers) | buttons_);
}

void GtkWebView::SendMouseMove(int x, int y, uint32_t modifiers, bool leave) {
    Queue(
        [=, this] {
            mouse_x_ = x;
            mouse_y_ = y;
            if (MenuTakesMouse(x, y, false, false)) return false;
            GdkEvent* event = NewEvent(leave ? GDK_LEAVE_NOTIFY : GDK_MOTION_NOTIFY);
            if (leave) {
                SetPointer(event->crossing, x, y, PointerState(modifiers));
                event->crossing.mode = GDK_CROSSING_NORMAL;
                event->crossing.detail = GDK_NOTIFY_ANCESTOR;
            } else {
                SetPointer(event->motion, x, y, PointerState(modifiers));
            }
            Deliver(event);
            return true;
        },
        !leave);
}

void GtkWebView::SendMouseClick(int x, int y, uint32_t modifiers, MouseButton button, bool up,
                                int) {
    if (!up) CaretPressed();
    Queue([=, this] {
        mouse_x_ = x;
        mouse_y_ = y;
        if (MenuTakesMouse(x, y, true, up)) return false;
        guint number = button == MouseButton::kLeft ? 1 : button == MouseButton::kMiddle ? 2 : 3;
        unsigned mask = number == 1   ? GDK_BUTTON1_MASK
                        : number == 2 ? GDK_BUTTON2_MASK
                                      : GDK_BUTTON3_MASK;
        GdkEvent* event = NewEvent(up ? GDK_BUTTON_RELEASE : GDK_BUTTON_PRESS);
        // The held-button mask describes the moment before the event; the engine counts clicks
        // itself.
        SetPointer(event->button, x, y, PointerState(modifiers));
        event->button.button = number;
        buttons_ = up ? buttons_ & ~mask : buttons_ | mask;
        Deliver(event);
        return true;
    });
}

void GtkWebView::SendMouseWheel(int x, int y, uint32_t modifiers, int delta_x, int delta_y) {
    Queue([=, this] {
        if (menu_.IsOpen()) return false;
        // The engine scrolls pow(height, 2/3) pixels for a smooth delta of one.
        double step = std::floor(std::pow(double(std::max(height_, 1)), 2.0 / 3.0));
        GdkEvent* event = NewEvent(GDK_SCROLL);
        SetPointer(event->scroll, x, y, PointerState(modifiers));
        event->scroll.direction = GDK_SCROLL_SMOOTH;
        event->scroll.delta_x = -delta_x / step;
        event->scroll.delta_y = -delta_y / step;
        Deliver(event);
        return true;
    });
}

bool GtkWebView::SendKeyNow(const KeyEvent& key, const char* commit) {
    bool press = key.type == KeyEventType::kRawKeyDown;
    if (menu_.IsOpen()) {
        if (press && menu_.Key(KeySymbolFor(key))) MarkDamaged();
        return false;
    }
    GdkEvent* event = NewEvent(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    guint keyval = KeySymbolFor(key);
    event->key.time = Now();
    event->key.state = GdkModifiers(key.modifiers);
    event->key.keyval = keyval;
    event->key.hardware_keycode = HardwareKeycodeFor(keyval);
    event->key.is_modifier = IsModifierSymbol(keyval);
    InputMethodSetCommit(input_, press ? commit : nullptr);
    Deliver(event);
    InputMethodSetCommit(input_, nullptr);
    return true;
}

void GtkWebView::SendHeldKey() {
    if (!held_key_) return;
    KeyEvent key = *held_key_;
    held_key_.reset();
    Queue([this, key] { return SendKeyNow(key, nullptr); });
}

void GtkWebView::SendKey(const KeyEvent& event) {
    if (event.type == KeyEventType::kRawKeyDown) CaretPressed();
    SendHeldKey();
    // A key-down waits for its text: sent together, the engine inserts the text once.
    if (event.type == KeyEventType::kRawKeyDown) {
        held_key_ = event;
    } else {
        Queue([this, event] { return SendKeyNow(event, nullptr); });
    }
}

void GtkWebView::CommitText(const std::string& utf8) {
    std::optional<KeyEvent> key = held_key_;
    held_key_.reset();
    Queue([this, key, utf8] {
        // An open menu takes the key itself, and no text.
        if (menu_.IsOpen()) return key && SendKeyNow(*key, nullptr);
        if (key) {
            SendKeyNow(*key, utf8.c_str());
            if (!InputMethodCommitted(input_)) InputMethodCommitNow(input_, utf8.c_str());
        } else {
            InputMethodCommitNow(input_, utf8.c_str());
        }
        return true;
    });
}

void GtkWebView::Edit(EditCommand command) {
    SendHeldKey();
    static constexpr const char* kCommands[] = {
        WEBKIT_EDITING_COMMAND_SELECT_ALL, WEBKIT_EDITING_COMMAND_UNDO, WEBKIT_EDITING_COMMAND_COPY,
        WEBKIT_EDITING_COMMAND_PASTE, WEBKIT_EDITING_COMMAND_REDO};
    Queue([this, command] {
        webkit_web_view_execute_editing_command(view_, kCommands[int(command)]);
        return true;
    });
}

void GtkWebView::RunScript(std::string script) {
    // Errors in the script are reported against the page's own URL.
    std::string url = MainFrameUrl();
    webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr,
                                        url.empty() ? nullptr : url.c_str(), nullptr, nullptr,
                                        nullptr);
}

void GtkWebView::RequestClose() {
    if (closed_) return;
    webkit_web_view_try_close(view_);
    // A page that never answers (a busy or dead web process) must not keep the window open.
    MainQueue::Instance().After(MainQueue::Clock::now() + std::chrono::seconds(2), [this] {
        if (g_view == this && !closed_) {
            closed_ = true;
            client_.OnClose();
        }
    });
}

void GtkWebView::Paint() {
    if (!damaged_) return;
    damaged_ = false;
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(window_));
    if (surface == nullptr) return;
    cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
    if (image == nullptr) return;
    cairo_surface_flush(image);
    // The menu is drawn on a copy: what is drawn on the mapped image would be written back.
    cairo_surface_t* mapped = image;
    if (menu_.IsOpen()) {
        image =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(mapped),
                                       cairo_image_surface_get_height(mapped));
        cairo_t* cr = cairo_create(image);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, mapped, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        menu_.DrawOnto(image);
        cairo_surface_flush(image);
    }
    int width = cairo_image_surface_get_width(image);
    int height = cairo_image_surface_get_height(image);
    int stride = cairo_image_surface_get_stride(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    if (data != nullptr && cairo_image_surface_get_format(image) == CAIRO_FORMAT_RGB24) {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column)
                data[row * stride + column * 4 + 3] = 255;
        }
    }
    // GTK reports every repaint of the view as one of all of it (a blink of the caret too): what
    // changed is found by comparing the picture with the last one, and an unchanged one is not
    // handed on.
    if (data != nullptr && width > 0 && height > 0) {
        if (auto changed = history_.Update(data, width, height, stride))
            client_.OnPaint(data, width, height, stride, *changed);
    }
    if (image != mapped) cairo_surface_destroy(image);
    cairo_surface_unmap_image(surface, mapped);
}

gboolean GtkWebView::OnDamage(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebView*>(self)->MarkDamaged();
    return FALSE;
}

void GtkWebView::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    // The loading state changes when a load starts and when it ends, not at its steps between.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) {
        view->client_.OnLoadingStateChange();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        int status = 0;
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view->view_)) {
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
                status = int(webkit_uri_response_get_status_code(response));
            }
        }
        view->client_.OnLoadEnd(status);
    }
}

gboolean GtkWebView::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult* hit, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    unsigned context = webkit_hit_test_result_get_context(hit);
    bool on_page =
        (context & (WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK | WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE |
                    WEBKIT_HIT_TEST_RESULT_CONTEXT_MEDIA | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE |
                    WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)) == 0;
    // The engine's own menu would be a window that is never shown and that holds the pointer and
    // keyboard: the menu is drawn over the page instead, when the client wants one.
    if (view->client_.OnContextMenu(on_page)) return TRUE;
    // The engine's items act only through its own menu window, so the menu offers what the view
    // can do itself: the editing commands, and copying a link.
    struct Offer {
        WebKitContextMenuAction action;
        const char* label;
        const char* command;  // an editing command, or null for the link
    };
    static constexpr Offer kOffers[] = {
        {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cut", WEBKIT_EDITING_COMMAND_CUT},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copy", WEBKIT_EDITING_COMMAND_COPY},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Paste", WEBKIT_EDITING_COMMAND_PASTE},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copy Link", nullptr},
    };
    std::vector<OptionMenu::Row> rows;
    std::vector<const Offer*> offers;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        for (const Offer& offer : kOffers) {
            if (offer.action != action) continue;
            GAction* engine_action = webkit_context_menu_item_get_gaction(entry);
            rows.push_back({offer.label,
                            engine_action == nullptr || g_action_get_enabled(engine_action),
                            false});
            offers.push_back(&offer);
        }
    }
    if (rows.empty()) return TRUE;
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    std::string link_uri = link != nullptr ? link : "";
    GdkRectangle at = {view->mouse_x_, view->mouse_y_, 0, 0};
    view->menu_.Open(std::move(rows), -1, at, view->width_, view->height_,
                     {[view, offers, link_uri](int row) {
                          const Offer* offer = offers[size_t(row)];
                          if (offer->command != nullptr) {
                              webkit_web_view_execute_editing_command(view->view_, offer->command);
                          } else {
                              gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                     link_uri.c_str(), -1);
                          }
                      },
                      {}});
    view->MarkDamaged();
    return TRUE;
}

gboolean GtkWebView::OnShowOptionMenu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*,
                                      GdkRectangle* area, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    std::vector<OptionMenu::Row> rows;
    int selected = -1;
    guint count = webkit_option_menu_get_n_items(menu);
    for (guint i = 0; i < count; ++i) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
        const char* label = webkit_option_menu_item_get_label(item);
        rows.push_back({label != nullptr ? label : "",
                        bool(webkit_option_menu_item_is_enabled(item)),
                        bool(webkit_option_menu_item_is_group_label(item))});
        if (webkit_option_menu_item_is_selected(item)) selected = int(i);
    }
    g_object_ref(menu);
    view->menu_.Open(std::move(rows), selected, *area, view->width_, view->height_,
                     {[menu](int row) { webkit_option_menu_activate_item(menu, guint(row)); },
                      [menu] {
                          webkit_option_menu_close(menu);
                          g_object_unref(menu);
                      }});
    view->MarkDamaged();
    return TRUE;
}

void GtkWebView::OnClose(WebKitWebView*, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    if (view->closed_) return;
    view->closed_ = true;
    view->client_.OnClose();
}

void GtkWebView::OnTerminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason,
                              gpointer self) {
    // The page comes back with a fresh web process; its bridge reconnects on the new context.
    if (!static_cast<GtkWebView*>(self)->closed_) webkit_web_view_reload(web_view);
}

}  // namespace

void PumpView() {
    if (g_view == nullptr) return;
    g_view->SendHeldKey();
    g_view->DrainInput();
    g_view->Paint();
}

std::optional<gint64> ViewDeadline() {
    return g_view != nullptr ? g_view->InputDeadline() : std::nullopt;
}

std::unique_ptr<WebView> WebView::Create(ViewClient& client, PageHost& host, int width,
                                         int height) {
    if (g_view != nullptr || !StartBridge(host)) return nullptr;
    return std::make_unique<GtkWebView>(client, width, height);
}

}  // namespace quentava::platform
