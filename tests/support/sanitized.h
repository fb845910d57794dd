// Whether this build of the tests runs under a sanitizer, which makes every memory access and
// allocation several times slower. Tests that keep pace with real time give themselves more room
// by it.
#pragma once

namespace quentava::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace quentava::test
