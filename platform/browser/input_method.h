// The view's input-method context. Text from the window's own input method is handed to the engine
// here: inside the key event that produced it, so that the engine inserts it once, or on its own
// when no key is pending.
#pragma once

#include <glib-object.h>

namespace quentava::platform {

struct InputMethod;

InputMethod* InputMethodNew();
// The text the next key press commits (null: none); cleared after each key event.
void InputMethodSetCommit(InputMethod* input, const char* text);
// Whether the last key event committed its text.
bool InputMethodCommitted(InputMethod* input);
// Commits text outside a key event.
void InputMethodCommitNow(InputMethod* input, const char* text);

}  // namespace quentava::platform
