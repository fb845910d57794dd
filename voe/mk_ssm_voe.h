/* The voice-engine adapter's flat interface. Every function forwards to the one adapter of this
 * library; without it (before MK_SSM_VOE_Create) each answers -2. */
#ifndef QUENTAVA_VOE_MK_SSM_VOE_H
#define QUENTAVA_VOE_MK_SSM_VOE_H

#define MK_SSM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One RTP packet of the send channel with the speech level (0..100, 101 clipping). */
typedef int (*MK_SSM_SendCallback)(const char* rtp, int len, void* user, int level);
/* One block of PCM (or A-law) from a tap: data, length, sample rate, "PCM" or "g711a". */
typedef void (*MK_SSM_PcmCallback)(const void* data, int length, int sample_rate,
                                   const char* format);

MK_SSM_API int MK_SSM_VOE_Create(void);
MK_SSM_API void MK_SSM_VOE_Release(void);

MK_SSM_API int MK_SSM_Enc_Channel_Create(MK_SSM_SendCallback callback, void* user);
MK_SSM_API int MK_SSM_Enc_SetBitrate(int bps);
MK_SSM_API int MK_SSM_Enc_Set_EncType(int index);
MK_SSM_API int MK_SSM_Enc_Channel_Release(void);
MK_SSM_API int MK_SSM_Dec_Channel_Create(int stream_id);
MK_SSM_API int MK_SSM_Dec_Channel_Release(int stream_id);
MK_SSM_API int MK_SSM_Dec_Receive(const char* rtp, int len, int stream_id);

MK_SSM_API int MK_SSM_3A_AEC_Control(int on, int level);
MK_SSM_API int MK_SSM_3A_AEC_GetStatus(void);
MK_SSM_API int MK_SSM_3A_AEC_SetDelay(int ms);
MK_SSM_API int MK_SSM_3A_AEC_GetDelay(void);
MK_SSM_API int MK_SSM_3A_ANS_Control(int on, int level);
MK_SSM_API int MK_SSM_3A_ANS_GetStatus(void);
MK_SSM_API int MK_SSM_3A_AGC_Control(int on, int unused, int target_db);
MK_SSM_API int MK_SSM_3A_AGC_GetStatus(void);

MK_SSM_API int MK_SSM_Playing_File(const char* path, int loop, int open);
MK_SSM_API int MK_SSM_Set_ExtChannelMixWithMic(int open_bits, int format);
MK_SSM_API int MK_SSM_Recevie_ExtChannelMixWithMic(const char* pcm, int len);

MK_SSM_API int MK_SSM_GetNumOfMicDevices(void);
MK_SSM_API int MK_SSM_GetMicDeviceName(int index, char* name, char* id);
MK_SSM_API int MK_SSM_GetNumOfSpkDevices(void);
MK_SSM_API int MK_SSM_GetSpkDeviceName(int index, char* name, char* id);
MK_SSM_API int MK_SSM_SetMicDevice(int index);
MK_SSM_API int MK_SSM_SetSpkDevice(int index);
MK_SSM_API int MK_SSM_GetCurMicDevice(void);
MK_SSM_API int MK_SSM_GetCurSpkDevice(void);
MK_SSM_API int MK_SSM_SetPlayoutVolume(unsigned volume);
MK_SSM_API int MK_SSM_GetPlayoutVolume(unsigned* volume);
MK_SSM_API int MK_SSM_SetMicVolume(unsigned volume);
MK_SSM_API int MK_SSM_GetMicVolume(unsigned* volume);
MK_SSM_API int MK_SSM_SetPlayoutMute(int on);
MK_SSM_API int MK_SSM_GetPlayoutMute(int* on);
MK_SSM_API int MK_SSM_SetMicMute(int on);
MK_SSM_API int MK_SSM_GetMicMute(int* on);
MK_SSM_API int MK_SSM_GetSpeechMicLevel(void);
MK_SSM_API int MK_SSM_GetSpeechPlayLevel(void);

MK_SSM_API int MK_SSM_StartRecordMicPCM(MK_SSM_PcmCallback callback, int open);
MK_SSM_API int MK_SSM_StartRecordPlayoutPCM(MK_SSM_PcmCallback callback, int open);
MK_SSM_API int MK_SSM_StartRecordMicPlayoutMixPCM(MK_SSM_PcmCallback callback, int mode);
MK_SSM_API int MK_SSM_StartRecordMicFile(const char* path, int open);
MK_SSM_API int MK_SSM_StartRecordPlayoutFile(const char* path, int open);

#ifdef __cplusplus
}
#endif

#endif
