// What the engine's process-wide side (web_engine_gtk.cpp: GTK, the web context, the pump) and its
// one view (web_view_gtk.cpp) ask of each other. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "platform/browser/web_view.h"

namespace quentava::platform {

// A new view in the running engine's context, with the page settings the engine was started with:
// a floating widget, for the caller's window to take. Null when no engine runs.
WebKitWebView* NewEngineView();

// The socket the web processes reach the page's functions through, served for `host`. It is up
// before the view's first web process asks for it and goes down with the view. False when no
// engine runs or the socket cannot be made.
bool StartBridge(PageHost& host);
void StopBridge();

// The view's share of each slice of the engine's work, after the engine's own events; written
// beside the view.
void PumpView();
// When the view has work of its own to do without any message (in g_get_monotonic_time's
// microseconds), or none.
std::optional<gint64> ViewDeadline();

}  // namespace quentava::platform
