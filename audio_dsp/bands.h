// The processed band: bins 0 to (7800 Hz at 16 kHz, else 14000 Hz) / bin spacing - 1.
#pragma once

#include <cstdint>

uint32_t audio_dsp_get_first_band(uint32_t sample_rate, uint32_t frame_ms);
uint32_t audio_dsp_get_last_band(uint32_t sample_rate, uint32_t frame_ms);
