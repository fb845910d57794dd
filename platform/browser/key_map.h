// Virtual key codes to the engine's key symbols and the display's hardware key codes.
#pragma once

#include "platform/browser/web_view.h"

namespace quentava::platform {

// GDK key symbol of a key event; letters are lower case unless shift is down.
unsigned KeySymbolFor(const KeyEvent& event);
// The display's key code for a symbol, 0 when the keyboard has none.
unsigned HardwareKeycodeFor(unsigned symbol);
bool IsModifierSymbol(unsigned symbol);

}  // namespace quentava::platform
