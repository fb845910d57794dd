/* The module contract: the thirteen functions every media module exports, the descriptor that
 * travels with every unit between modules, and the codec numbers. Modules are built apart from the
 * application and from each other, so these layouts are shared as bytes and must not change. */
#ifndef QUENTAVA_MEDIA_CONTRACT_MODULE_CONTRACT_H
#define QUENTAVA_MEDIA_CONTRACT_MODULE_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AVFrame;
struct AVPacket;

/* Descriptor types. */
enum {
    BUF_RAW_FRAME = 1,       /* BufRawFrame: a captured picture */
    BUF_ENCODED_PACKET = 2,  /* BufEncodedPacket: one encoded access unit */
    BUF_DECODED_FRAME = 3,   /* BufDecodedFrame: a decoded picture */
    BUF_STREAM_DATA = 4,     /* BufStreamData: MKAV frame (send) or elementary stream (receive) */
    BUF_RECV_STREAM_ALT = 5, /* BufStreamData, timestamp unread; written by no module */
    BUF_RECV_STREAM = 6,     /* BufStreamData from the transport's delivery thread */
    BUF_CAPTURED_AUDIO = 7,  /* BufCapturedAudio: one RTP packet from the microphone */
    BUF_SEND_AUDIO = 8,      /* BufSendAudio: one RTP packet on its way to the transport */
    BUF_PLAYOUT_AUDIO = 9    /* BufPlayoutAudio: one RTP packet on its way to the speaker */
};

/* Codec numbers: 1..99 audio, 101 and above video, 0 and 100 none. */
enum {
    CODEC_OPUS = 1,
    CODEC_G711A = 2,
    CODEC_OPUS_8K = 3,
    CODEC_G711U = 4,
    CODEC_NONE = 100,
    CODEC_H264 = 101,
    CODEC_H265 = 102
};

typedef struct BufRawFrame {
    uint32_t type;         /* BUF_RAW_FRAME */
    struct AVFrame* frame; /* null: end of stream */
    char source[16];       /* "CAMERA" or "DESKTOP" */
} BufRawFrame;

typedef struct BufEncodedPacket {
    uint32_t type;           /* BUF_ENCODED_PACKET */
    struct AVPacket* packet; /* the payload; the call's data is null and its length 0 */
    int32_t codec;
    uint16_t width;
    uint16_t height;
    uint16_t fps;
    int64_t pts; /* 90 kHz units */
    uint16_t sequence;
} BufEncodedPacket;

typedef struct BufDecodedFrame {
    uint32_t type; /* BUF_DECODED_FRAME */
    struct AVFrame* frame;
    uint16_t width;
    uint16_t height;
    uint16_t fps;
    uint8_t state; /* DECODE_STATE_* */
} BufDecodedFrame;

/* Filled by the video decoder for each unit the transport delivers; laid out as a decoded-frame
 * descriptor. Its frame pointer is not to be used after the call. */
typedef BufDecodedFrame DecodeFeedback;

enum {
    DECODE_STATE_IN_SYNC = 0,
    DECODE_STATE_NEED_KEY_FRAME =
        1,                       /* ask the server for a key frame and empty the receive queue */
    DECODE_STATE_FLUSH_QUEUE = 2 /* empty the receive queue */
};

typedef struct BufStreamData {
    uint32_t type; /* BUF_STREAM_DATA, BUF_RECV_STREAM_ALT or BUF_RECV_STREAM */
    uint32_t codec;
    uint64_t timestamp;
    uint16_t sequence;
    DecodeFeedback* feedback; /* may be null */
} BufStreamData;

typedef struct BufCapturedAudio {
    uint32_t type;  /* BUF_CAPTURED_AUDIO */
    uint32_t codec; /* 1 or 3; 0 before the capture module's first bind */
} BufCapturedAudio;

typedef struct BufSendAudio {
    uint32_t type; /* BUF_SEND_AUDIO */
    uint32_t codec;
    uint64_t timestamp;
    uint16_t sequence;
} BufSendAudio;

typedef struct BufPlayoutAudio {
    uint32_t type; /* BUF_PLAYOUT_AUDIO */
    uint32_t codec;
} BufPlayoutAudio;

/* Any descriptor. Its first field is always the type, which says which member is valid; a receiver
 * reads only that member. Senders pass a whole BufDesc, so that every member is suitably aligned.
 */
typedef union BufDesc {
    uint32_t type;
    BufRawFrame raw;
    BufEncodedPacket encoded;
    BufDecodedFrame decoded;
    BufStreamData stream;
    BufCapturedAudio captured;
    BufSendAudio send;
    BufPlayoutAudio playout;
} BufDesc;

/* A module's input function: fn(downstream session, descriptor, data, length, extra).
 * 0: taken or dropped; -1: null descriptor or a type the module does not accept.
 * Everything passed is lent for the call only. */
typedef int (*BufCallBack)(void* session, const BufDesc* desc, const uint8_t* data, int len,
                           void* extra);

/* The thirteen functions, in the order the application binds them. */
typedef void* (*CreateSessionFn)(void);
typedef void (*DeleteSessionFn)(void* session);
typedef BufCallBack (*GetCallbackFn)(void* session);
typedef void* (*GetCallbackParamFn)(void* session);
typedef const char* (*GetHelpFn)(void);
typedef const char* (*GetLastErrorFn)(void);
typedef int (*SetSConfigFn)(void* session, const char* key, const char* value);
typedef const char* (*GetSConfigFn)(void* session, const char* key);
typedef int (*SetNConfigFn)(void* session, const char* key, long value);
typedef long (*GetNConfigFn)(void* session, const char* key);
typedef int (*SetJConfigFn)(void* session, const char* key, const char* json);
typedef const char* (*GetJConfigFn)(void* session, const char* key, const char* params);
typedef int (*BindCallbackFn)(void* session, void* downSession, BufCallBack fn, void* downParam);

#ifdef __cplusplus
}

/* The layouts are part of the contract between separately built libraries. */
static_assert(sizeof(long) == 8, "N keys carry 64-bit values");
static_assert(offsetof(BufRawFrame, frame) == 8 && offsetof(BufRawFrame, source) == 16 &&
              sizeof(BufRawFrame) == 32);
static_assert(offsetof(BufEncodedPacket, packet) == 8 && offsetof(BufEncodedPacket, codec) == 16 &&
              offsetof(BufEncodedPacket, width) == 20 && offsetof(BufEncodedPacket, height) == 22 &&
              offsetof(BufEncodedPacket, fps) == 24 && offsetof(BufEncodedPacket, pts) == 32 &&
              offsetof(BufEncodedPacket, sequence) == 40 && sizeof(BufEncodedPacket) == 48);
static_assert(offsetof(BufDecodedFrame, frame) == 8 && offsetof(BufDecodedFrame, width) == 16 &&
              offsetof(BufDecodedFrame, height) == 18 && offsetof(BufDecodedFrame, fps) == 20 &&
              offsetof(BufDecodedFrame, state) == 22 && sizeof(DecodeFeedback) == 24);
static_assert(offsetof(BufStreamData, codec) == 4 && offsetof(BufStreamData, timestamp) == 8 &&
              offsetof(BufStreamData, sequence) == 16 && offsetof(BufStreamData, feedback) == 24 &&
              sizeof(BufStreamData) == 32);
static_assert(offsetof(BufCapturedAudio, codec) == 4 && sizeof(BufCapturedAudio) == 8);
static_assert(offsetof(BufSendAudio, codec) == 4 && offsetof(BufSendAudio, timestamp) == 8 &&
              offsetof(BufSendAudio, sequence) == 16 && sizeof(BufSendAudio) == 24);
static_assert(offsetof(BufPlayoutAudio, codec) == 4 && sizeof(BufPlayoutAudio) == 8);
static_assert(offsetof(BufDesc, type) == 0 && sizeof(BufDesc) == 48);
#endif

#endif
