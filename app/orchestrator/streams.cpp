/*
 * Sets up the module chains that send video and audio and that receive audio. Each Build creates
 * the chain's sessions, sets their options through the chain's ModuleCalls and binds last, so the
 * options are in place before the sessions are joined. The video setters and the dumps look a
 * session up in the chain, so they expect Build to have run. UpVideoStream also remembers the last
 * bitrate and frame rate, which Change uses to leave out calls that would alter nothing.
 */
#include "app/orchestrator/streams.h"

namespace quentava {

UpVideoStream::UpVideoStream(const ModuleCalls& calls, Type type)
    : chain_(calls,
             {MODULE_VIDEO_CAPTURE, MODULE_VIDEO_ENCODER, MODULE_FRAME_HEADER, MODULE_TRANSPORT}),
      type_(type) {}

void UpVideoStream::Build(int mid, int bitrate, int fps, int interval) {
    const ModuleCalls& calls = chain_.calls();
    chain_.Create();
    void* encoder = chain_[MODULE_VIDEO_ENCODER];
    calls.SetS(MODULE_VIDEO_CAPTURE, chain_[MODULE_VIDEO_CAPTURE], "cameraType",
               type_ == kDesktop ? "desktop" : "");
    calls.SetN(MODULE_TRANSPORT, chain_[MODULE_TRANSPORT], "ssrc", mid);
    calls.SetN(MODULE_VIDEO_ENCODER, encoder, "bitrate", bitrate);
    calls.SetN(MODULE_VIDEO_ENCODER, encoder, "fps", fps);
    // The gop is counted in frames, so the seconds are multiplied by the frame rate: 25 fps with
    // an interval of 2 gives 50. An interval of 0 would give a gop of 0, so 65535 frames is sent
    // instead.
    calls.SetN(MODULE_VIDEO_ENCODER, encoder, "gop", interval != 0 ? fps * interval : 65535);
    chain_.Bind();
    bitrate_ = bitrate;
    fps_ = fps;
}

void UpVideoStream::Change(int bitrate, int fps) {
    void* encoder = chain_[MODULE_VIDEO_ENCODER];
    // Each value is compared with the one last sent. After a Build with 500 and 15, Change(800,
    // 15) sends only the bitrate.
    if (bitrate != bitrate_) chain_.calls().SetN(MODULE_VIDEO_ENCODER, encoder, "bitrate", bitrate);
    if (fps != fps_) chain_.calls().SetN(MODULE_VIDEO_ENCODER, encoder, "fps", fps);
    bitrate_ = bitrate;
    fps_ = fps;
}

void UpVideoStream::SetBitrate(int bitrate) {
    chain_.calls().SetN(MODULE_VIDEO_ENCODER, chain_[MODULE_VIDEO_ENCODER], "bitrate", bitrate);
    // Recorded so that a later Change compares with this value and not with the one from Build.
    bitrate_ = bitrate;
}

void UpVideoStream::ForceKeyFrame() const {
    chain_.calls().SetN(MODULE_VIDEO_ENCODER, chain_[MODULE_VIDEO_ENCODER], "forceIFrame", 1);
}

void UpVideoStream::Dump(const char* path) const {
    chain_.calls().SetS(MODULE_VIDEO_ENCODER, chain_[MODULE_VIDEO_ENCODER], "saveStream", path);
}

std::optional<std::string> UpVideoStream::Status() const {
    return StreamStatus(chain_);
}

UpAudioStream::UpAudioStream(const ModuleCalls& calls, Type type)
    : chain_(calls, {MODULE_AUDIO_CAPTURE, MODULE_AUDIO_ENCODER, MODULE_TRANSPORT}), type_(type) {}

void UpAudioStream::Build(int mid) {
    const ModuleCalls& calls = chain_.calls();
    chain_.Create({MODULE_TRANSPORT, MODULE_AUDIO_CAPTURE, MODULE_AUDIO_ENCODER});
    calls.SetN(MODULE_TRANSPORT, chain_[MODULE_TRANSPORT], "ssrc", mid);
    calls.SetS(MODULE_AUDIO_CAPTURE, chain_[MODULE_AUDIO_CAPTURE], "upAudioType",
               type_ == kSoundCard ? "soundcard" : "");
    chain_.Bind();
}

void UpAudioStream::SetBitrate(int kbps) {
    // The call carries a null session instead of the chain's capture session, so it does not
    // depend on Build.
    chain_.calls().SetN(MODULE_AUDIO_CAPTURE, nullptr, "bitrate", kbps);
    bitrate_ = kbps;
}

void UpAudioStream::Dump(const char* path) const {
    chain_.calls().SetS(MODULE_AUDIO_ENCODER, chain_[MODULE_AUDIO_ENCODER], "saveStream", path);
}

std::optional<std::string> UpAudioStream::Status() const {
    return StreamStatus(chain_);
}

DownAudioStream::DownAudioStream(const ModuleCalls& calls)
    : chain_(calls, {MODULE_TRANSPORT, MODULE_AUDIO_DECODER, MODULE_AUDIO_PLAYBACK}) {}

void DownAudioStream::Build(int mid) {
    chain_.Create();
    chain_.calls().SetN(MODULE_TRANSPORT, chain_[MODULE_TRANSPORT], "ssrc", mid);
    chain_.Bind();
}

void DownAudioStream::Dump(const char* path) const {
    chain_.calls().SetS(MODULE_AUDIO_DECODER, chain_[MODULE_AUDIO_DECODER], "saveStream", path);
}

std::optional<std::string> DownAudioStream::Status() const {
    return StreamStatus(chain_);
}

}  // namespace quentava
