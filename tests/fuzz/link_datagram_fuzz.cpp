// Whole datagrams that the far end of an open connection can send: every byte is the input's, the
// library's connected receive path reads them, and the link must still carry media after each.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/link_pair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* pair = new quentava::fuzz::LinkPair;  // one pair for the whole run
    if (size > 1500) return -1;
    return pair->InjectToClient({data, size}) ? 0 : -1;
}
