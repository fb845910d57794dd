// The engine's process-wide part: the switches the page's engine runs with, and the set-up of each
// new script context, which gives the page norviInfo, its console hook and the two bridge
// functions.
#pragma once

#include <string>
#include <vector>

#include "platform/browser/web_view.h"

namespace quentava {

class BrowserApp {
  public:
    // The command-line switches of the browser, in order ("name" or "name=value").
    static const std::vector<std::string>& Switches();
    // The engine settings that carry them out.
    static platform::EngineSettings EngineSettingsFor(const std::string& preference_folder,
                                                      int remote_debugging_port);

    // The norviInfo object's text.
    static std::string NorviInfoText(bool formatted);

    // Bridge thread, once per new script context.
    platform::PageHost::ContextSetup OnContextCreated(const std::string& frame_url);
};

}  // namespace quentava
