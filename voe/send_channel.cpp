#include "voe/send_channel.h"

namespace quentava::voe {

void SendChannel::ForgetCodec(const std::function<bool()>& list_was_empty) {
    std::lock_guard guard(lock_);
    if (list_was_empty()) codec_ = 0;
}

int SendChannel::Bind(int codec, int bitrate) {
    std::lock_guard guard(lock_);
    if (codec_ != codec) {
        operations_.apply_codec(codec, bitrate);
        if (codec_ == 0 && !output_) Open();
        codec_ = codec;
    }
    return codec_;
}

bool SendChannel::SessionsGone(const std::function<bool()>& list_empty) {
    std::lock_guard guard(lock_);
    if (!list_empty()) return false;
    codec_ = 0;
    if (!output_) Close();
    return true;
}

void SendChannel::SetOutput(bool on) {
    std::lock_guard guard(lock_);
    output_ = on;
    if (on) {
        Open();
    } else {
        Close();
    }
}

bool SendChannel::is_open() const {
    std::lock_guard guard(lock_);
    return open_;
}

void SendChannel::Open() {
    if (open_) return;
    operations_.open();
    open_ = true;
}

void SendChannel::Close() {
    if (!open_) return;
    operations_.close();
    open_ = false;
}

}  // namespace quentava::voe
