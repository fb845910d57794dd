// The streams the orchestrator sends and the audio it receives, keyed by the page's media stream id
// (mid), which the transport uses as the ssrc. Each record owns its chain.
#pragma once

#include <optional>
#include <string>

#include "app/orchestrator/chain.h"

namespace quentava {

// Camera or desktop -> encoder -> frame header -> transport.
class UpVideoStream {
  public:
    enum Type { kCamera = 1, kDesktop = 2 };

    UpVideoStream(const ModuleCalls& calls, Type type);

    // interval: seconds between key frames; 0 for as few as possible.
    void Build(int mid, int bitrate, int fps, int interval);
    // Applies a changed bitrate or frame rate to the running encoder.
    void Change(int bitrate, int fps);
    void SetBitrate(int bitrate);
    void ForceKeyFrame() const;
    void Dump(const char* path) const;  // the encoded stream; empty ends the dump
    std::optional<std::string> Status() const;

  private:
    Chain chain_;
    Type type_;
    int bitrate_ = 0;
    int fps_ = 0;
};

// Microphone or sound card -> send relay -> transport.
class UpAudioStream {
  public:
    enum Type { kMicrophone = 1, kSoundCard = 2 };

    UpAudioStream(const ModuleCalls& calls, Type type);

    void Build(int mid);
    // The capture module's send bitrate in kbit/s. It is module-wide: the last stream to set it
    // wins.
    void SetBitrate(int kbps);
    void Dump(const char* path) const;
    std::optional<std::string> Status() const;

  private:
    Chain chain_;
    Type type_;
    int bitrate_ = 0;
};

// Transport -> receive relay -> playback.
class DownAudioStream {
  public:
    explicit DownAudioStream(const ModuleCalls& calls);

    void Build(int mid);
    void Dump(const char* path) const;
    std::optional<std::string> Status() const;

  private:
    Chain chain_;
};

}  // namespace quentava
