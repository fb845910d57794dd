// A library that carries a copy of the engine and exports its interface, as each audio module does.
#include "audio_dsp/audio_dsp.h"

namespace {
// Keeps the whole interface in the library: nothing here calls it.
[[gnu::used]] void* const kInterface[] = {reinterpret_cast<void*>(&audio_dsp_init_with_param),
                                          reinterpret_cast<void*>(&audio_dsp_init),
                                          reinterpret_cast<void*>(&audio_dsp_deinit),
                                          reinterpret_cast<void*>(&audio_dsp_process_sync),
                                          reinterpret_cast<void*>(&audio_dsp_send_ref_frame),
                                          reinterpret_cast<void*>(&audio_dsp_process_async),
                                          reinterpret_cast<void*>(&audio_dsp_aec_pause),
                                          reinterpret_cast<void*>(&audio_dsp_aec_resume),
                                          reinterpret_cast<void*>(&audio_dsp_reset),
                                          reinterpret_cast<void*>(&audio_dsp_set_mod_switch),
                                          reinterpret_cast<void*>(&audio_dsp_set_dmp_switch),
                                          reinterpret_cast<void*>(&audio_dsp_set_log_dir),
                                          reinterpret_cast<void*>(&audio_dsp_set_dmp_dir),
                                          reinterpret_cast<void*>(&audio_dsp_get_version),
                                          reinterpret_cast<void*>(&hw_acce_type)};
}  // namespace
