// The platform's own log: one line per message on standard error, with the program name, the
// process id and a local time stamp.
#pragma once

namespace quentava::platform {

[[gnu::format(printf, 1, 2)]] void PlatformLog(const char* format, ...);

}  // namespace quentava::platform
