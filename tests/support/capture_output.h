// What a piece of code prints on standard output or standard error, by file descriptor, so that
// output of C libraries is caught too.
#pragma once

#include <functional>
#include <string>

namespace quentava::test {

std::string CaptureStdout(const std::function<void()>& body);
std::string CaptureStderr(const std::function<void()>& body);

}  // namespace quentava::test
