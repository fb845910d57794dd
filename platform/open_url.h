// Opening a URL in the user's default browser.
#pragma once

#include <string>

namespace quentava::platform {

// Hands the URL, as one argument and unchanged, to the desktop's opener; no shell is involved.
// Returns at once; a detached thread waits for the opener to end, so none is left a zombie. False
// when it could not be started or the text could be taken for an option. Any thread.
bool OpenUrl(const std::string& url);

}  // namespace quentava::platform
