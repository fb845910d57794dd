#include "platform/browser/bridge_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/browser/bridge_protocol.h"
#include "platform/browser/socket_io.h"

namespace quentava::platform {
namespace fs = std::filesystem;

BridgeServer::~BridgeServer() {
    Stop();
}

bool BridgeServer::Start(PageHost& host) {
    host_ = &host;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime != nullptr && runtime[0] == '/' ? runtime : fs::temp_directory_path();
    std::string pattern = (base / "quentava-bridge-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;  // mode 0700: ours alone
    folder_ = pattern;
    fs::path path = folder_ / "socket";

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    strcpy(address.sun_path, path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listen_fd_, 4) != 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) {
        Stop();
        return false;
    }
    socket_path_ = path.string();
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void BridgeServer::Stop() {
    if (thread_.joinable()) {
        char byte = 1;
        (void)!write(wake_fds_[1], &byte, 1);
        thread_.join();
    }
    for (int* fd : {&listen_fd_, &wake_fds_[0], &wake_fds_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        folder_.clear();
    }
    socket_path_.clear();
}

std::string BridgeServer::Answer(const std::string& request) {
    if (!request.empty() && request[0] == bridge::kContextCreated) {
        PageHost::ContextSetup setup = host_->OnContextCreated(request.substr(1));
        return bridge::EncodeSetup({std::move(setup.functions), std::move(setup.script)});
    }
    auto call = bridge::DecodeCall(request);
    if (!call) return std::string(1, '\0');
    BridgeArgument argument;
    argument.kind = call->kind == 1   ? BridgeArgument::kText
                    : call->kind == 2 ? BridgeArgument::kOther
                                      : BridgeArgument::kNone;
    argument.text = std::move(call->argument);
    std::optional<std::string> value = host_->OnFunctionCall(call->name, argument);
    return value ? std::string(1, '\1') + *value : std::string(1, '\0');
}

void BridgeServer::Serve() {
    std::vector<int> clients;
    for (;;) {
        std::vector<pollfd> watched{{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (int fd : clients)
            watched.push_back({fd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) break;
        if (watched[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back(fd);
        }
        // A new web process connects after a crash or a reload; each is served as it asks.
        for (size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            int fd = watched[i].fd;
            auto request = bridge::ReadMessage(fd);
            if (!request || !bridge::WriteMessage(fd, Answer(*request))) {
                close(fd);
                std::erase(clients, fd);
            }
        }
    }
    for (int fd : clients)
        close(fd);
}

}  // namespace quentava::platform
