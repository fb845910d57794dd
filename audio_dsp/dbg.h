// The DSP debug log: two rotating text files of 10 MiB each, and an eight-channel WAV dumper fed
// by the engine's dump points. Nothing starts it unless a caller asks: paudio_dbg then stays null
// and every report says so on standard output.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "audio_dsp/os.h"
#include "audio_dsp/rbf.h"

struct audio_dbg_channel {
    uint32_t index;
    char name[16];
    FILE* file;
    uint32_t bytes;  // samples written, in bytes
    audio_dsp_rbf* ring;
};

struct audio_dbg {
    FILE* file_a;
    FILE* file_b;
    FILE* cur_file;
    int32_t dmp_on;  // under switch_lock
    std::atomic<int32_t> running;
    os_sem log_lock;
    os_sem switch_lock;
    char log_dir[256];
    char dmp_dir[256];
    audio_dbg_channel channels[8];
    std::thread thread;  // the WAV dump thread; joined by audio_dbg_deinit
};

// Read by every report, on any thread.
extern std::atomic<audio_dbg*> paudio_dbg;
// The sample rate of the dump rings; set when the engine's dump switch goes on.
extern int dmp_sample_rate;

int audio_dbg_log_file(audio_dbg* log, const char* location, const char* format, ...);
int audio_dbg_vlog_file(audio_dbg* log, const char* location, const char* format, va_list args);
audio_dbg* audio_dbg_init(const char* log_folder, const char* dump_folder);
int audio_dbg_deinit(audio_dbg* log);
int audio_dbg_set_dmp_switch(audio_dbg* log, int value);
int audio_dbg_dmp_write(audio_dbg* log, uint32_t channel, const int16_t* samples, uint32_t bytes);
