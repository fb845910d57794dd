// Translation of SDL input into the page's terms: key codes, mouse buttons and wheel acceleration.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/browser/web_view.h"

namespace quentava {

// Virtual key code of a scancode; 0 for keys without one.
int WindowsKeyCode(int scancode);
// The Mac virtual key whose entry in SDL's Darwin scancode table is this scancode; 0 when none.
int NativeKeyCode(int scancode);
platform::MouseButton TranslateMouseButton(int sdl_button);
// Event flags of a keyboard modifier state.
uint32_t KeyModifiers(uint16_t sdl_mod);

// Wheel acceleration across events: quick successive turns scroll further. Main thread.
class WheelStep {
  public:
    struct Delta {
        int x = 0, y = 0;
    };
    // The pixel deltas of one wheel event at time `timestamp` (SDL milliseconds).
    Delta Next(uint32_t timestamp, int x, int y, bool flipped);
    int step() const { return n_; }

  private:
    uint32_t last_ = 0;
    int n_ = 0;
    int fast_ = 0;
};

// Which edit command a key-down with the command key asks for, by its Mac key code.
enum class EditShortcut { kNone, kSelectAll, kUndo, kCopy, kPaste, kRedo };
EditShortcut EditShortcutFor(uint32_t modifiers, int native_key_code);

}  // namespace quentava
