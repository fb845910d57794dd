// The application's start routine. A request to end from the desktop (SIGTERM, SIGINT) reaches the
// main loop as SDL's quit event.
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

  private:
    std::filesystem::path resource_package_;
};

}  // namespace quentava
