// The four-channel PCM dumper: raw 16-bit samples of the echo-cancellation and noise-suppression
// stages, each channel into a pair of files that take turns at 20 MiB. It sets up and ends the
// process-wide ring layer, so it must not be started or stopped while a DSP engine exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "audio_dsp/rbf.h"

struct audio_dmp_channel {
    uint32_t index;
    FILE* files[2];  // "a.pcm" and "b.pcm"
    FILE* cur_file;
    audio_dsp_rbf* ring;  // one second at 16 kHz
};

struct audio_dmp {
    std::atomic<int32_t> running;
    std::atomic<int32_t> dmp_on;
    char dmp_dir[256];
    audio_dmp_channel channels[4];
    std::thread thread;  // joined by audio_dmp_deinit
};

extern audio_dmp* paudio_dmp;

audio_dmp* audio_dmp_init(const char* folder);
int audio_dmp_deinit(audio_dmp* dumper);
int audio_set_dmp_switch(audio_dmp* dumper, int value);
// channel: 0 far end, 1 capture, 2 echo-cancelled, 3 noise-suppressed.
int audio_dmp_write(audio_dmp* dumper, uint32_t channel, const int16_t* samples, uint32_t bytes);
