// Events raised in the page: the one way native code talks to the page first. Usable from any
// thread; the script runs on the main thread, in the main frame, and an event with no page to take
// it is dropped.
#pragma once

#include <cjson/cJSON.h>

#include <string>

namespace quentava {

// {"method": ..., "params": ...}, printed and passed to norviInfo.jsonrpc_event.
void EmitEvent(const cJSON& event);

// The script that delivers an event text. The text is re-encoded as JSON, so nothing in it can end
// the call early; returns an empty script for a text that is not JSON.
std::string EventScript(const std::string& event_json);

// Whether the page can take events now: a browser exists (its frame is the main frame).
bool PageHasMainFrame();

}  // namespace quentava
