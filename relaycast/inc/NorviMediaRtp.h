// The media session interface of Relaycast. A caller creates a session from a cookie, sends media
// units through its handle and receives units and events through callbacks that run on the
// session's own thread. Texts and data handed to a callback are valid only during the call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NMR_EXPORT __attribute__((visibility("default")))

typedef enum PlayLoadType {
    PLT_AUDIO_160 = 8,  // received only
    PLT_OPUS_8K = 80,
    PLT_OPUS_48K = 120,
    PLT_H264 = 105,
    PLT_H265 = 106,  // vendor mode only
    PLT_MC_SECOND = 254,
    PLT_MC_FIRST = 255,
} PlayLoadType;

typedef enum _NMR_Event {
    NMR_Event_NetConnect = 0,
    NMR_Event_NetClose = 1,
    NMR_Event_NetStatus = 2,
    NMR_Event_NetBandwidth = 3,
    NMR_Event_NetNat = 4,
    NMR_Event_InvalidClient = 5,
    NMR_Event_EMidSwitchTo = 6,
    NMR_Event_Begin = 7,
    NMR_Event_End = 8,
    // The session's own timers; never given to a callback.
    NMR_Event_NetReg = 10000,
    NMR_Event_MC = 10001,
    NMR_Event_ReceiveState = 10002,
    NMR_Event_NetReg2 = 10003,
    NMR_Event_ReCreateSocket = 10004,
    NMR_Event_SendRate = 10005,
} _NMR_Event;

#pragma pack(push, 1)
typedef struct _StreamInfo {
    uint8_t cStreamType;  // 0 audio, 1 video, 255 unset
    uint16_t fps;
    uint16_t width;
    uint16_t height;
    uint32_t sampleRate;
    uint32_t bitrate;
    uint8_t audio_volume;  // 0 to 101, or 255 when the unit has no level
    uint8_t reserved[64];
} _StreamInfo;
#pragma pack(pop)

typedef void (*pOnData)(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
                        PlayLoadType type, unsigned short sequence);
typedef void (*pOnEvent)(int handle, _NMR_Event event, const char* json);
typedef void (*pOnDataEx)(int handle, void* user, const char* data, int length, unsigned ssrc,
                          unsigned timestamp, PlayLoadType type, unsigned short sequence);
typedef void (*pOnEventEx)(int handle, void* user, _NMR_Event event, const char* json);

// Result codes.
enum {
    NMR_OK = 0,
    NMR_ERR_TOKEN_OWNED = 1,  // create, reset; unknown handle for destroy
    NMR_ERR_NOT_CONNECTED = 2,
    NMR_ERR_MC_PACKET = 4,
    NMR_ERR_PAYLOAD_TYPE = 9,
    NMR_ERR_INVALID_SESSION = 10,  // also an unknown handle for reset and run mode
    NMR_ERR_CIPHER = 11,
    NMR_ERR_CREATED_TWICE = 100,
    NMR_ERR_BAD_COOKIE = 101,
    NMR_ERR_UNKNOWN_HANDLE = 103,
};

NMR_EXPORT extern const char RelaycastVersionString[];
NMR_EXPORT extern const double RelaycastVersionNumber;

NMR_EXPORT int NMR_Version(void);
NMR_EXPORT void NMR_MKInit(void);
NMR_EXPORT int NMR_CreateWithCookie(int* handle, const char* cookie, pOnData onData,
                                    pOnEvent onEvent);
NMR_EXPORT int NMR_CreateWithCookieEx(int* handle, const char* cookie, pOnDataEx onData,
                                      pOnEventEx onEvent, void* user);
NMR_EXPORT int NMR_ResetCookie(int handle, const char* cookie);
NMR_EXPORT int NMR_Destory(int handle);
NMR_EXPORT int NMR_Send(int handle, const char* data, int length, unsigned ssrc, unsigned timestamp,
                        PlayLoadType type, const _StreamInfo* info);
NMR_EXPORT void NMR_SetLogInfo(const char* folder, unsigned size);
NMR_EXPORT void NMR_EnableQos(int handle, unsigned maxBandwidth, bool enable);
NMR_EXPORT int NMR_MediaControl(int handle, int action, const char* text);
NMR_EXPORT int NMR_SetReceiveState(int handle, unsigned ssrc, bool want);
NMR_EXPORT int NMR_RequestIFrame(int handle, unsigned ssrc);
NMR_EXPORT void NMR_CleanSendCache(int handle);
NMR_EXPORT int NMR_RunMode(int handle, unsigned mode);

// The standard base64 alphabet with "=" padding. encode: -1 for no data; decode: -1 for a bad
// argument or character, -2 for a length that is not a multiple of 4. Both return 0 on success.
NMR_EXPORT int base64_encode(const char* data, int length, char* out, int* outLength);
NMR_EXPORT int base64_decode(const char* text, int length, char* out, int* outLength);

// The SM4 block cipher (GB/T 32907): the 32 encryption round keys and, behind them, the same keys
// in reverse order for decryption.
typedef struct sm4_key {
    uint32_t rk[64];
} sm4_key;

NMR_EXPORT int norvi4_set_key(sm4_key* keys, const unsigned char* key,
                              int length);  // -1 unless length 16
NMR_EXPORT int norvi4_encrypt(sm4_key* keys, unsigned char* out, const unsigned char* in);
NMR_EXPORT int norvi4_decrypt(sm4_key* keys, unsigned char* out, const unsigned char* in);

#ifdef __cplusplus
}
#endif
