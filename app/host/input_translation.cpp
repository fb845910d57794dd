#include "app/host/input_translation.h"

#include <algorithm>
#include <array>

namespace quentava {
namespace {

// Index: the Mac virtual key code; entry: the SDL scancode (SDL's Darwin table).
constexpr std::array<SDL_Scancode, 128> kDarwinScancodes = {
    SDL_SCANCODE_A,
    SDL_SCANCODE_S,
    SDL_SCANCODE_D,
    SDL_SCANCODE_F,
    SDL_SCANCODE_H,
    SDL_SCANCODE_G,
    SDL_SCANCODE_Z,
    SDL_SCANCODE_X,
    SDL_SCANCODE_C,
    SDL_SCANCODE_V,
    SDL_SCANCODE_NONUSBACKSLASH,
    SDL_SCANCODE_B,
    SDL_SCANCODE_Q,
    SDL_SCANCODE_W,
    SDL_SCANCODE_E,
    SDL_SCANCODE_R,
    SDL_SCANCODE_Y,
    SDL_SCANCODE_T,
    SDL_SCANCODE_1,
    SDL_SCANCODE_2,
    SDL_SCANCODE_3,
    SDL_SCANCODE_4,
    SDL_SCANCODE_6,
    SDL_SCANCODE_5,
    SDL_SCANCODE_EQUALS,
    SDL_SCANCODE_9,
    SDL_SCANCODE_7,
    SDL_SCANCODE_MINUS,
    SDL_SCANCODE_8,
    SDL_SCANCODE_0,
    SDL_SCANCODE_RIGHTBRACKET,
    SDL_SCANCODE_O,
    SDL_SCANCODE_U,
    SDL_SCANCODE_LEFTBRACKET,
    SDL_SCANCODE_I,
    SDL_SCANCODE_P,
    SDL_SCANCODE_RETURN,
    SDL_SCANCODE_L,
    SDL_SCANCODE_J,
    SDL_SCANCODE_APOSTROPHE,
    SDL_SCANCODE_K,
    SDL_SCANCODE_SEMICOLON,
    SDL_SCANCODE_BACKSLASH,
    SDL_SCANCODE_COMMA,
    SDL_SCANCODE_SLASH,
    SDL_SCANCODE_N,
    SDL_SCANCODE_M,
    SDL_SCANCODE_PERIOD,
    SDL_SCANCODE_TAB,
    SDL_SCANCODE_SPACE,
    SDL_SCANCODE_GRAVE,
    SDL_SCANCODE_BACKSPACE,
    SDL_SCANCODE_KP_ENTER,
    SDL_SCANCODE_ESCAPE,
    SDL_SCANCODE_RGUI,
    SDL_SCANCODE_LGUI,
    SDL_SCANCODE_LSHIFT,
    SDL_SCANCODE_CAPSLOCK,
    SDL_SCANCODE_LALT,
    SDL_SCANCODE_LCTRL,
    SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_RALT,
    SDL_SCANCODE_RCTRL,
    SDL_SCANCODE_RGUI,
    SDL_SCANCODE_F17,
    SDL_SCANCODE_KP_PERIOD,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_KP_MULTIPLY,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_KP_PLUS,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_NUMLOCKCLEAR,
    SDL_SCANCODE_VOLUMEUP,
    SDL_SCANCODE_VOLUMEDOWN,
    SDL_SCANCODE_MUTE,
    SDL_SCANCODE_KP_DIVIDE,
    SDL_SCANCODE_KP_ENTER,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_KP_MINUS,
    SDL_SCANCODE_F18,
    SDL_SCANCODE_F19,
    SDL_SCANCODE_KP_EQUALS,
    SDL_SCANCODE_KP_0,
    SDL_SCANCODE_KP_1,
    SDL_SCANCODE_KP_2,
    SDL_SCANCODE_KP_3,
    SDL_SCANCODE_KP_4,
    SDL_SCANCODE_KP_5,
    SDL_SCANCODE_KP_6,
    SDL_SCANCODE_KP_7,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_KP_8,
    SDL_SCANCODE_KP_9,
    SDL_SCANCODE_INTERNATIONAL3,
    SDL_SCANCODE_INTERNATIONAL1,
    SDL_SCANCODE_KP_COMMA,
    SDL_SCANCODE_F5,
    SDL_SCANCODE_F6,
    SDL_SCANCODE_F7,
    SDL_SCANCODE_F3,
    SDL_SCANCODE_F8,
    SDL_SCANCODE_F9,
    SDL_SCANCODE_LANG2,
    SDL_SCANCODE_F11,
    SDL_SCANCODE_LANG1,
    SDL_SCANCODE_PRINTSCREEN,
    SDL_SCANCODE_F16,
    SDL_SCANCODE_SCROLLLOCK,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_F10,
    SDL_SCANCODE_APPLICATION,
    SDL_SCANCODE_F12,
    SDL_SCANCODE_UNKNOWN,
    SDL_SCANCODE_PAUSE,
    SDL_SCANCODE_INSERT,
    SDL_SCANCODE_HOME,
    SDL_SCANCODE_PAGEUP,
    SDL_SCANCODE_DELETE,
    SDL_SCANCODE_F4,
    SDL_SCANCODE_END,
    SDL_SCANCODE_F2,
    SDL_SCANCODE_PAGEDOWN,
    SDL_SCANCODE_F1,
    SDL_SCANCODE_LEFT,
    SDL_SCANCODE_RIGHT,
    SDL_SCANCODE_DOWN,
    SDL_SCANCODE_UP,
    SDL_SCANCODE_POWER,
};

struct KeyRow {
    int scancode;
    int code;
};

constexpr std::array<KeyRow, 29> kSingleKeys{{
    {39, 48},  {40, 13},  {42, 8},   {43, 9},   {44, 32},  {45, 189}, {46, 187}, {51, 186},
    {54, 188}, {57, 20},  {71, 145}, {73, 45},  {74, 36},  {75, 33},  {76, 46},  {77, 35},
    {78, 34},  {79, 39},  {80, 37},  {81, 40},  {82, 38},  {224, 17}, {228, 17}, {225, 16},
    {229, 16}, {226, 18}, {230, 18}, {227, 91}, {231, 92},
}};

}  // namespace

int WindowsKeyCode(int scancode) {
    if (scancode >= 4 && scancode <= 29) return scancode + 61;
    if (scancode >= 30 && scancode <= 38) return scancode + 19;
    if (scancode >= 58 && scancode <= 69) return scancode + 54;
    if (scancode >= 104 && scancode <= 115) return scancode + 20;
    for (const KeyRow& row : kSingleKeys) {
        if (row.scancode == scancode) return row.code;
    }
    return 0;
}

int NativeKeyCode(int scancode) {
    auto found = std::find(kDarwinScancodes.begin(), kDarwinScancodes.end(), scancode);
    return found == kDarwinScancodes.end() ? 0 : int(found - kDarwinScancodes.begin());
}

platform::MouseButton TranslateMouseButton(int sdl_button) {
    switch (sdl_button) {
        case 2:
            return platform::MouseButton::kMiddle;
        case 3:
        case 5:
            return platform::MouseButton::kRight;
        default:
            return platform::MouseButton::kLeft;
    }
}

uint32_t KeyModifiers(uint16_t mod) {
    uint32_t flags = 0;
    if (mod & KMOD_SHIFT) flags |= platform::kShiftDown;
    if (mod & KMOD_CTRL) flags |= platform::kControlDown;
    if (mod & KMOD_ALT) flags |= platform::kAltDown;
    if (mod & KMOD_GUI) flags |= platform::kCommandDown;
    if (mod & KMOD_CAPS) flags |= platform::kCapsLockOn;
    if (mod & KMOD_NUM) flags |= platform::kNumLockOn;
    return flags;
}

WheelStep::Delta WheelStep::Next(uint32_t timestamp, int x, int y, bool flipped) {
    uint32_t gap = timestamp - last_;
    if (gap <= 49) {
        if (fast_ >= 2) ++n_;
        ++fast_;
    } else if (gap <= 499) {
        fast_ = 0;
        --n_;
    } else if (gap <= 999) {
        fast_ = 0;
        n_ = n_ < 6 ? n_ - 1 : 4;
    } else {
        fast_ = 0;
        n_ = 0;
    }
    n_ = std::clamp(n_, 0, 10);
    last_ = timestamp;
    int k = 10 * n_ + 10;
    return flipped ? Delta{x * k, -y * k} : Delta{-x * k, y * k};
}

EditShortcut EditShortcutFor(uint32_t modifiers, int native_key_code) {
    if ((modifiers & platform::kCommandDown) == 0) return EditShortcut::kNone;
    switch (native_key_code) {
        case 0:
            return EditShortcut::kSelectAll;
        case 6:
            return EditShortcut::kUndo;
        case 8:
            return EditShortcut::kCopy;
        case 9:
            return EditShortcut::kPaste;
        case 16:
            return EditShortcut::kRedo;
        default:
            return EditShortcut::kNone;
    }
}

}  // namespace quentava
