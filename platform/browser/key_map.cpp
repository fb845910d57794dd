/*
 * Translates Windows virtual key codes into GDK symbols, and GDK symbols into the keycodes of the
 * display's keymap. Letters, digits and function keys are computed from contiguous ranges, and the
 * other keys come from a small table. The keymap lookup needs GDK's default display to be open;
 * the other functions are pure.
 */
#include "platform/browser/key_map.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>

#include <array>
#include <utility>

namespace quentava::platform {
namespace {

constexpr std::array<std::pair<int, unsigned>, 30> kNamedKeys{{
    {8, GDK_KEY_BackSpace},  {9, GDK_KEY_Tab},           {13, GDK_KEY_Return},
    {16, GDK_KEY_Shift_L},   {17, GDK_KEY_Control_L},    {18, GDK_KEY_Alt_L},
    {20, GDK_KEY_Caps_Lock}, {27, GDK_KEY_Escape},       {32, GDK_KEY_space},
    {33, GDK_KEY_Page_Up},   {34, GDK_KEY_Page_Down},    {35, GDK_KEY_End},
    {36, GDK_KEY_Home},      {37, GDK_KEY_Left},         {38, GDK_KEY_Up},
    {39, GDK_KEY_Right},     {40, GDK_KEY_Down},         {45, GDK_KEY_Insert},
    {46, GDK_KEY_Delete},    {91, GDK_KEY_Super_L},      {92, GDK_KEY_Super_R},
    {144, GDK_KEY_Num_Lock}, {145, GDK_KEY_Scroll_Lock}, {186, GDK_KEY_semicolon},
    {187, GDK_KEY_equal},    {188, GDK_KEY_comma},       {189, GDK_KEY_minus},
    {190, GDK_KEY_period},   {191, GDK_KEY_slash},       {222, GDK_KEY_apostrophe},
}};

}  // namespace

unsigned KeySymbolFor(const KeyEvent& event) {
    int code = event.windows_key_code;
    if (code >= 'A' && code <= 'Z') {
        // Shift and Caps Lock cancel each other: code 67 gives c with neither or both, and C with
        // just one of them.
        bool upper =
            ((event.modifiers & kShiftDown) != 0) != ((event.modifiers & kCapsLockOn) != 0);
        return upper ? unsigned(GDK_KEY_A + (code - 'A')) : unsigned(GDK_KEY_a + (code - 'A'));
    }
    if (code >= '0' && code <= '9') return unsigned(GDK_KEY_0 + (code - '0'));
    // The 24 codes map to F1 up to F24, so 115 gives F4.
    if (code >= 112 && code <= 135) return unsigned(GDK_KEY_F1 + (code - 112));
    for (auto [windows, symbol] : kNamedKeys) {
        if (windows == code) return symbol;
    }
    // Escape has no virtual key code in the window's table; its Mac key code names it.
    constexpr int kMacEscape = 53;
    // The native code counts only when no virtual key code came with the event.
    if (code == 0 && event.native_key_code == kMacEscape) return GDK_KEY_Escape;
    return GDK_KEY_VoidSymbol;
}

unsigned HardwareKeycodeFor(unsigned symbol) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    unsigned code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          symbol, &keys, &count) &&
        count > 0) {
        // A symbol may sit on several keys or levels; the first entry is taken, and its group and
        // level are dropped.
        code = keys[0].keycode;
    }
    g_free(keys);
    return code;
}

// KeySymbolFor yields only the left Shift, Control and Alt, so their right-hand symbols do not
// count here.
bool IsModifierSymbol(unsigned symbol) {
    switch (symbol) {
        case GDK_KEY_Shift_L:
        case GDK_KEY_Control_L:
        case GDK_KEY_Alt_L:
        case GDK_KEY_Super_L:
        case GDK_KEY_Super_R:
        case GDK_KEY_Caps_Lock:
        case GDK_KEY_Num_Lock:
            return true;
        default:
            return false;
    }
}

}  // namespace quentava::platform
