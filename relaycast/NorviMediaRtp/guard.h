// Nothing thrown inside the library may cross into its caller or end one of its threads: the
// interface functions and the queued work items run through this guard, which turns an exception
// into the given result and a log line that says where it was caught and what it was.
#pragma once

#include <exception>

#include "relaycast/NorviMediaRtp/log.h"

namespace relaycast::nmr {

template <class F>
int GuardedCall(const char* where, int failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        NMR_LOG(Level::kErr, "%s caught: %s", where, e.what());
    } catch (...) {
        NMR_LOG(Level::kErr, "%s caught an exception that is not a std::exception", where);
    }
    return failure;
}

}  // namespace relaycast::nmr
