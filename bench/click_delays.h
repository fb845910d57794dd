// The delay of sound from a private sound server's "feed" sink to its "speaker" sink: clicks are
// written into the feed, and both monitors are read by this program, so that the server's own
// buffering cancels out. Whatever joins the two (a module chain, two applications and a server)
// must already be running.
#pragma once

#include <vector>

namespace quentava::bench {

// One delay in milliseconds for each click that came through within 400 ms, sorted; a click every
// half second.
std::vector<double> ClickDelays(int clicks);

}  // namespace quentava::bench
