// The flat interface over the library's one adapter.
#include "voe/mk_ssm_voe.h"

#include <cstdio>
#include <memory>
#include <shared_mutex>

#include "common/c_handle.h"
#include "voe/voe_imp_ex.h"

namespace quentava::voe {
namespace {

constexpr int kNoAdapter = -2;

struct Instance {
    std::shared_mutex lock;  // shared by every call, exclusive for create and release
    std::unique_ptr<VoeImp> adapter;
};

Instance& Global() {
    static NoDestroy<Instance> instance;  // engine threads may still run while statics unwind
    return *instance;
}

template <class F>
int With(F&& call) {
    std::shared_lock guard(Global().lock);
    if (!Global().adapter) return kNoAdapter;
    return call(*Global().adapter);
}

}  // namespace
}  // namespace quentava::voe

using quentava::voe::VoeImp;
using quentava::voe::With;

extern "C" {

int MK_SSM_VOE_Create(void) {
    auto& global = quentava::voe::Global();
    std::unique_lock guard(global.lock);
    if (global.adapter) return -1;
    global.adapter = std::make_unique<VoeImp>();
    return 0;
}

void MK_SSM_VOE_Release(void) {
    auto& global = quentava::voe::Global();
    std::unique_ptr<VoeImp> adapter;
    {
        std::unique_lock guard(global.lock);
        adapter = std::move(global.adapter);
    }
}

int MK_SSM_Enc_Channel_Create(MK_SSM_SendCallback callback, void* user) {
    return With([&](VoeImp& v) { return v.CreateOutputAudio(callback, user); });
}
int MK_SSM_Enc_SetBitrate(int bps) {
    return With([&](VoeImp& v) { return v.SetAudioSendRate(bps); });
}
int MK_SSM_Enc_Set_EncType(int index) {
    return With([&](VoeImp& v) { return v.SetAudioSendCodec(index); });
}
int MK_SSM_Enc_Channel_Release(void) {
    return With([](VoeImp& v) { return v.DelOutputAudio(); });
}
int MK_SSM_Dec_Channel_Create(int stream_id) {
    return With([&](VoeImp& v) { return v.CreateInputAudio(stream_id); });
}
int MK_SSM_Dec_Channel_Release(int stream_id) {
    return With([&](VoeImp& v) { return v.DelInputAudio(stream_id); });
}
int MK_SSM_Dec_Receive(const char* rtp, int len, int stream_id) {
    return With([&](VoeImp& v) {
        v.RkOnData(rtp, len, stream_id);
        return 0;
    });
}

int MK_SSM_3A_AEC_Control(int on, int level) {
    return With([&](VoeImp& v) {
        v.SetEcStatus(on != 0, level);
        return 0;
    });
}
int MK_SSM_3A_AEC_GetStatus(void) {
    return With([](VoeImp& v) { return v.ec_on() ? 1 : 0; });
}
int MK_SSM_3A_AEC_SetDelay(int ms) {
    return With([&](VoeImp& v) {
        v.SetDelayOffsetMs(ms);
        return 0;
    });
}
int MK_SSM_3A_AEC_GetDelay(void) {
    return With([](VoeImp& v) { return v.delay_offset(); });
}
int MK_SSM_3A_ANS_Control(int on, int level) {
    return With([&](VoeImp& v) {
        v.SetNsStatus(on != 0, level);
        return 0;
    });
}
int MK_SSM_3A_ANS_GetStatus(void) {
    return With([](VoeImp& v) { return v.ns_on() ? 1 : 0; });
}
int MK_SSM_3A_AGC_Control(int on, int, int target_db) {
    return With([&](VoeImp& v) {
        v.SetAgcStatus(on != 0, target_db);
        return 0;
    });
}
int MK_SSM_3A_AGC_GetStatus(void) {
    return With([](VoeImp& v) { return v.agc_on() ? 1 : 0; });
}

int MK_SSM_Playing_File(const char* path, int loop, int open) {
    return With([&](VoeImp& v) { return v.StartPlayingFile(path, loop, open); });
}
int MK_SSM_Set_ExtChannelMixWithMic(int open_bits, int format) {
    return With([&](VoeImp& v) { return v.StartMixInStreamWithMic(open_bits, format); });
}
int MK_SSM_Recevie_ExtChannelMixWithMic(const char* pcm, int len) {
    return With([&](VoeImp& v) { return v.GetMixInStreamWithMic(pcm, len); });
}

int MK_SSM_GetNumOfMicDevices(void) {
    return With([](VoeImp& v) {
        int count = 0;
        int result = v.base().GetNumRecordingDevices(count);
        std::printf("[Voe] GetNumOfRecordingDevices numRecording[%d]\n", count);
        return result == 0 ? count : -1;
    });
}
int MK_SSM_GetMicDeviceName(int index, char* name, char* id) {
    return With([&](VoeImp& v) {
        int result = v.base().GetRecordingDeviceName(index, name, id);
        std::printf("[Voe] GetRecordingDeviceName iRet[%d]\n", result);
        return result;
    });
}
int MK_SSM_GetNumOfSpkDevices(void) {
    return With([](VoeImp& v) {
        int count = 0;
        int result = v.base().GetNumPlayoutDevices(count);
        std::printf("[Voe] GetNumOfPlayoutDevices numPlayout[%d]\n", count);
        return result == 0 ? count : -1;
    });
}
int MK_SSM_GetSpkDeviceName(int index, char* name, char* id) {
    return With([&](VoeImp& v) {
        int result = v.base().GetPlayoutDeviceName(index, name, id);
        std::printf("[Voe] GetPlayoutDeviceName iRet[%d]\n", result);
        return result;
    });
}
int MK_SSM_SetMicDevice(int index) {
    return With([&](VoeImp& v) {
        v.set_recording_device(index);
        int result = v.base().SetRecordingDevice(index);
        std::printf("[Voe] SetRecordingDevice index[%d] iRet[%d]\n", index, result);
        return result;
    });
}
int MK_SSM_SetSpkDevice(int index) {
    return With([&](VoeImp& v) {
        v.set_playout_device(index);
        int result = v.base().SetPlayoutDevice(index);
        std::printf("[Voe] SetPlayoutDevice index[%d] iRet[%d]\n", index, result);
        return result;
    });
}
int MK_SSM_GetCurMicDevice(void) {
    return With([](VoeImp&) { return 0; });
}
int MK_SSM_GetCurSpkDevice(void) {
    return With([](VoeImp&) { return -1; });
}
int MK_SSM_SetPlayoutVolume(unsigned volume) {
    return With([&](VoeImp& v) {
        std::printf("[Voe] SetSpeakerVolume volume[%d]\n", static_cast<int>(volume));
        return v.base().SetSpeakerVolume(volume);
    });
}
int MK_SSM_GetPlayoutVolume(unsigned* volume) {
    return With([&](VoeImp& v) {
        unsigned value = 0;
        int result = v.base().GetSpeakerVolume(value);
        if (volume != nullptr) *volume = value;
        return result;
    });
}
int MK_SSM_SetMicVolume(unsigned volume) {
    return With([&](VoeImp& v) {
        std::printf("[Voe] SetMicVolume volume[%d]\n", static_cast<int>(volume));
        return v.base().SetMicVolume(volume);
    });
}
int MK_SSM_GetMicVolume(unsigned* volume) {
    return With([&](VoeImp& v) {
        unsigned value = 0;
        int result = v.base().GetMicVolume(value);
        if (volume != nullptr) *volume = value;
        return result;
    });
}
int MK_SSM_SetPlayoutMute(int on) {
    return With([&](VoeImp& v) { return v.base().SetSystemOutputMute(on != 0); });
}
int MK_SSM_GetPlayoutMute(int* on) {
    return With([&](VoeImp&) {
        if (on != nullptr) *on = 0;
        return 0;
    });
}
int MK_SSM_SetMicMute(int) {
    return With([](VoeImp&) { return 0; });
}
int MK_SSM_GetMicMute(int* on) {
    return With([&](VoeImp&) {
        if (on != nullptr) *on = 0;
        return 0;
    });
}
int MK_SSM_GetSpeechMicLevel(void) {
    return With([](VoeImp& v) { return v.base().GetSpeechInputLevel(); });
}
int MK_SSM_GetSpeechPlayLevel(void) {
    return With([](VoeImp& v) { return v.base().GetPlayoutLevel(); });
}

int MK_SSM_StartRecordMicPCM(MK_SSM_PcmCallback callback, int open) {
    return With([&](VoeImp& v) { return v.StartRecordMicStream(callback, open); });
}
int MK_SSM_StartRecordPlayoutPCM(MK_SSM_PcmCallback callback, int open) {
    return With([&](VoeImp& v) { return v.StartRecordPlayoutStream(callback, open); });
}
int MK_SSM_StartRecordMicPlayoutMixPCM(MK_SSM_PcmCallback callback, int mode) {
    return With([&](VoeImp& v) { return v.StartRecordMicPlayoutMixStream(callback, mode); });
}
int MK_SSM_StartRecordMicFile(const char* path, int open) {
    return With([&](VoeImp& v) { return v.StartRecordMicFile(path, open); });
}
int MK_SSM_StartRecordPlayoutFile(const char* path, int open) {
    return With([&](VoeImp& v) { return v.StartRecordPlayoutFile(path, open); });
}

}  // extern "C"
