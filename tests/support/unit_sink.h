// A downstream session for tests: remembers every unit handed to it (descriptor, bytes, extra, a
// reference to the picture and a copy of the packet) and lets a test wait for a count.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/contract/module_contract.h"
#include "media/video/ffmpeg_handles.h"

namespace quentava::test {

class UnitSink {
  public:
    struct Unit {
        BufDesc desc{};
        std::vector<uint8_t> bytes;
        void* extra = nullptr;
        video::FramePtr frame;        // the picture of a raw or decoded frame, referenced
        std::vector<uint8_t> packet;  // the bytes of an encoded packet
        bool key = false;             // the packet's key flag
    };

    // The input function: bind with (this, &UnitSink::Take, param).
    static int Take(void* session, const BufDesc* desc, const uint8_t* data, int len, void* extra) {
        return static_cast<UnitSink*>(session)->Keep(desc, data, len, extra);
    }
    BufCallBack fn() const { return &Take; }

    size_t size() const {
        std::lock_guard guard(lock_);
        return units_.size();
    }
    // The units so far; the sink must be idle (unbound, or its upstream stopped).
    std::vector<Unit>& units() { return units_; }

    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return units_.size() >= count; });
    }

    // Whether any unit so far matches.
    template <class Predicate>
    bool Any(Predicate matches) const {
        std::lock_guard guard(lock_);
        for (const Unit& unit : units_) {
            if (matches(unit)) return true;
        }
        return false;
    }

    // Stops keeping pictures (a capture test that only counts would otherwise hold every one).
    void KeepPictures(bool keep) { keepPictures_ = keep; }

    void Clear() {
        std::lock_guard guard(lock_);
        units_.clear();
    }

  private:
    static size_t MemberSize(uint32_t type) {
        switch (type) {
            case BUF_RAW_FRAME:
                return sizeof(BufRawFrame);
            case BUF_ENCODED_PACKET:
                return sizeof(BufEncodedPacket);
            case BUF_DECODED_FRAME:
                return sizeof(BufDecodedFrame);
            case BUF_STREAM_DATA:
            case BUF_RECV_STREAM_ALT:
            case BUF_RECV_STREAM:
                return sizeof(BufStreamData);
            default:
                return sizeof(uint32_t);
        }
    }

    int Keep(const BufDesc* desc, const uint8_t* data, int len, void* extra) {
        if (desc == nullptr) return -1;
        Unit unit;
        std::memcpy(&unit.desc, desc, MemberSize(desc->type));
        if (data != nullptr && len > 0) unit.bytes.assign(data, data + len);
        unit.extra = extra;
        if (keepPictures_ && desc->type == BUF_RAW_FRAME)
            unit.frame = video::Reference(desc->raw.frame);
        if (keepPictures_ && desc->type == BUF_DECODED_FRAME) {
            unit.frame = video::Reference(desc->decoded.frame);
        }
        if (desc->type == BUF_ENCODED_PACKET && desc->encoded.packet != nullptr) {
            const AVPacket& packet = *desc->encoded.packet;
            unit.packet.assign(packet.data, packet.data + packet.size);
            unit.key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
        }
        {
            std::lock_guard guard(lock_);
            units_.push_back(std::move(unit));
        }
        changed_.notify_all();
        return 0;
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Unit> units_;  // guarded by lock_
    std::atomic<bool> keepPictures_{true};
};

}  // namespace quentava::test
