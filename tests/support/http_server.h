// A loopback HTTP server for tests: GET of a path answers its content, anything else 404. One
// thread, one request per connection; stopped and joined by the destructor.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quentava::test {

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void Serve(const std::string& path, std::string content);
    // "http://127.0.0.1:port"
    std::string base() const;

  private:
    void Loop();

    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::map<std::string, std::string> files_;  // guarded by lock_
    std::thread thread_;
};

}  // namespace quentava::test
