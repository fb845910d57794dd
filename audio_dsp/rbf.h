// A byte FIFO of fixed size with its own lock: one writer thread and one reader thread may use it
// at once. One byte always stays free, so a ring of size bytes holds at most size - 1.
// Ring functions print their refusals on standard output and return -1.
#pragma once

#include <cstdint>

#include "audio_dsp/os.h"

struct audio_dsp_rbf {
    uint8_t* data;  // size bytes, owned
    uint32_t size;
    uint32_t write;  // where the next byte goes
    uint32_t read;   // the oldest byte
    os_sem lock;
};

int audio_dsp_rbf_init();
int audio_dsp_rbf_deinit();
audio_dsp_rbf* audio_dsp_rbf_create(uint32_t size);
int audio_dsp_rbf_free(audio_dsp_rbf* ring);
int audio_dsp_rbf_write(audio_dsp_rbf* ring, const void* src, uint32_t len);
int audio_dsp_rbf_read(audio_dsp_rbf* ring, void* dst, uint32_t len);
int audio_dsp_rbf_dat_size(audio_dsp_rbf* ring);
int audio_dsp_rbf_discard(audio_dsp_rbf* ring, uint32_t len);
int audio_dsp_rbf_insert_zero(audio_dsp_rbf* ring, uint32_t len);
int audio_dsp_rbf_reset(audio_dsp_rbf* ring);
