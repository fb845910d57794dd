// The application's start routine and its answer to a request to end, from the desktop.
#pragma once

#include <filesystem>

namespace quentava {

class AppDelegate {
  public:
    // `resource_package`: the packaged page, unpacked when the page folder has no index.html.
    explicit AppDelegate(std::filesystem::path resource_package);

    // Main thread, once, from the first loop passes: opens the page, unpacking it first when
    // needed. False when there is no page to show (no window is made).
    bool CreateApplication();
    // A close request from outside: asks the page to close when it is open.
    void TryToTerminateApplication();

  private:
    std::filesystem::path resource_package_;
};

}  // namespace quentava
