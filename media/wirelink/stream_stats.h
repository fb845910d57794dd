// The counters behind "streamStatus": kind, codec, picture size and rate, and a byte rate taken
// over 5-second windows of the arrival clock. Written by the thread that moves the stream (sender
// or data callback, and the delivery thread for the size the decoder reports) and read by the
// configuration thread, hence atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace wirelink {

class StreamStats {
  public:
    enum Kind : uint8_t { kNone = 0, kVideo = 1, kAudio = 2 };

    void Audio(int32_t codec);
    void Video(int32_t codec);
    void CountUnit() { units_.fetch_add(1, std::memory_order_relaxed); }
    void SetPicture(uint16_t width, uint16_t height);
    void SetFps(uint16_t fps) { fps_.store(fps, std::memory_order_relaxed); }
    uint16_t fps() const { return fps_.load(std::memory_order_relaxed); }
    uint16_t width() const { return width_.load(std::memory_order_relaxed); }
    uint16_t height() const { return height_.load(std::memory_order_relaxed); }
    int32_t codec() const { return codec_.load(std::memory_order_relaxed); }

    // Adds the bytes and rolls the window when 5 s have passed.
    void AddBytes(uint32_t length, int64_t nowUs);
    // The status text; a window older than 11 s starts anew and reports bitrate 0.
    std::string Status(int64_t nowUs);

  private:
    std::atomic<uint8_t> kind_{kNone};
    std::atomic<int32_t> codec_{0};
    std::atomic<uint16_t> fps_{0}, width_{0}, height_{0}, units_{0};
    std::atomic<uint32_t> bytes_{0}, byteRate_{0};
    std::atomic<int64_t> windowStart_{0};
};

}  // namespace wirelink
