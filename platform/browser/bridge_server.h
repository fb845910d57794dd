// The application's end of the page bridge: a Unix socket in a private folder, and the one thread
// that serves every web process connected to it, one request at a time. That thread is where the
// page's native functions run.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/browser/web_view.h"

namespace quentava::platform {

class BridgeServer {
  public:
    BridgeServer() = default;
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Creates the socket and starts the thread. False when the socket cannot be made.
    bool Start(PageHost& host);
    // Ends the thread and removes the socket; a web process waiting on an answer then ends.
    void Stop();

    const std::string& socket_path() const { return socket_path_; }

  private:
    void Serve();
    // The answer to one request, or none for a malformed one.
    std::string Answer(const std::string& request);

    PageHost* host_ = nullptr;
    std::filesystem::path folder_;
    std::string socket_path_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};  // written by Stop
    std::thread thread_;
};

}  // namespace quentava::platform
