/*
 * Binds a listening socket to a free loopback port and answers on one thread, a connection at a
 * time. Serve fills the map under the lock, which the loop takes only while it builds a response.
 * A byte in the wake pipe ends the loop between connections, and the destructor joins the thread
 * before it closes the descriptors.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quentava::test {

HttpServer::HttpServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 8);
    socklen_t size = sizeof address;
    // Asks which port the system chose for 0; base() needs it.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (pipe(wake_) != 0) return;
    thread_ = std::thread([this] { Loop(); });
}

HttpServer::~HttpServer() {
    if (thread_.joinable()) {
        char byte = 1;
        (void)!write(wake_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) close(fd);
    }
}

void HttpServer::Serve(const std::string& path, std::string content) {
    std::lock_guard guard(lock_);
    files_[path] = std::move(content);
}

std::string HttpServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HttpServer::Loop() {
    for (;;) {
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) continue;
        // Tested before the accept, so that a stop is followed even with a connection waiting.
        if (watched[0].revents != 0) return;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string request;
        char buffer[4096];
        // A request may come in pieces; it is read up to the blank line that ends its headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, size_t(got));
        }
        std::string path;
        // In "GET /a HTTP/1.1" the second space is at 6, so 6 - 4 = 2 characters are taken, "/a".
        // Another method leaves the path empty.
        if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
        std::string response;
        {
            std::lock_guard guard(lock_);
            auto found = files_.find(path);
            if (found == files_.end()) {
                response =
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else {
                response =
                    "HTTP/1.1 200 OK\r\nContent-Type: "
                    "application/octet-stream\r\nContent-Length: " +
                    std::to_string(found->second.size()) + "\r\nConnection: close\r\n\r\n" +
                    found->second;
            }
        }
        for (size_t sent = 0; sent < response.size();) {
            // send may take only a part. MSG_NOSIGNAL makes a client that has gone an error here
            // instead of a SIGPIPE.
            ssize_t put = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += size_t(put);
        }
        close(fd);
    }
}

}  // namespace quentava::test
