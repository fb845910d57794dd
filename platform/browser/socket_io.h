// Whole-message reads and writes on a stream socket, retried across signals and short transfers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/browser/bridge_protocol.h"

namespace quentava::platform::bridge {

inline bool ReadExactly(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other end has closed, which fails even in the middle of a message.
        if (got <= 0) return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

inline bool WriteExactly(int fd, const char* data, size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which ends the process by
        // default.
        ssize_t put = send(fd, data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

inline bool WriteMessage(int fd, std::string_view message) {
    // Refused before a byte is sent, so the stream stays in step.
    if (message.size() > kMaxMessage) return false;
    uint32_t size = uint32_t(message.size());
    // The length goes lowest byte first: 300 is sent as 44, 1, 0, 0.
    char head[4] = {char(size & 0xff), char((size >> 8) & 0xff), char((size >> 16) & 0xff),
                    char(size >> 24)};
    return WriteExactly(fd, head, 4) && WriteExactly(fd, message.data(), message.size());
}

inline std::optional<std::string> ReadMessage(int fd) {
    // Unsigned, since a signed byte of 0x80 or more would widen with its sign and spoil the higher
    // bits.
    unsigned char head[4];
    if (!ReadExactly(fd, reinterpret_cast<char*>(head), 4)) return std::nullopt;
    uint32_t size = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 |
                    uint32_t(head[3]) << 24;
    // Checked before allocating, as four bytes can ask for almost 4 GiB. The body stays unread, so
    // no further message can be read from the stream.
    if (size > kMaxMessage) return std::nullopt;
    std::string message(size, '\0');
    if (!ReadExactly(fd, message.data(), size)) return std::nullopt;
    return message;
}

}  // namespace quentava::platform::bridge
