// The contract cases play no sound: the audio modules in this program must not reach the sound
// server of the machine they run on, so they are pointed at one that does not exist.
#include <cstdlib>

namespace {
[[maybe_unused]] const bool kNoSoundServer = [] {
    setenv("PULSE_SERVER", "unix:/nonexistent/quentava-contract-test", 1);
    return true;
}();
}  // namespace
