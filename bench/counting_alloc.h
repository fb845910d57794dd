// Counts the allocations of this program while counting is on.
#pragma once

#include <cstddef>

namespace quentava::bench {

void CountAllocations(bool on);
size_t Allocations();

}  // namespace quentava::bench
