// The bridge's method table: a row is a name and the function that serves it.
#pragma once

#include <span>

#include "app/bridge/request.h"

namespace quentava::bridge {

struct MethodRow {
    const char* name;
    Reply (*run)(const Request&);
};

// Settings, window, subscriptions, dumps and the service families.
std::span<const MethodRow> AppMethods();
// Render rectangles, streams and devices.
std::span<const MethodRow> MediaMethods();

// The row of a converted name, or null.
const MethodRow* FindMethod(const std::string& name);

}  // namespace quentava::bridge
