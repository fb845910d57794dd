// The page's two native functions: jsonrpc_send, which answers a request text with a reply text at
// once, and norvi_log, which writes a line of the page into the application log. Served on the
// bridge thread, one request at a time; no state is kept between calls.
#pragma once

#include <optional>
#include <string>

#include <cjson/cJSON.h>

#include "platform/browser/web_view.h"

namespace quentava {

class BrowserEventHandle {
  public:
    // The function's value, or none when the call is not handled (an unknown function or method).
    std::optional<std::string> Execute(const std::string& name,
                                       const platform::BridgeArgument& argument);

    // jsonrpc_send with a text.
    std::optional<std::string> Send(const std::string& request);
};

// The method name as the table knows it: every "." is "_", at most 256 characters (longer names
// match nothing).
std::string ConvertMethodName(const std::string& method, bool& too_long);

// The request as the log shows it: cookies and passwords are masked.
std::string LoggedRequest(const std::string& request_text, const cJSON& request);

}  // namespace quentava
