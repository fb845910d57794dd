/*
 * Runs the given body between GoogleTest's internal calls that start and end a capture, and hands
 * back what was written meanwhile.
 */
#include "tests/support/capture_output.h"

#include <gtest/gtest.h>

namespace quentava::test {

std::string CaptureStdout(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

std::string CaptureStderr(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

}  // namespace quentava::test
