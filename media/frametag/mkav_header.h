/* The MKAV header library of libframetag: a header object (MKObj) that is filled field by field and
 * then written around a payload, or read back from a received frame. Every function that takes an
 * MKObj ignores a null one (setters and getters answer -1). Lengths are in bytes. */
#ifndef QUENTAVA_MEDIA_FRAMETAG_MKAV_HEADER_H
#define QUENTAVA_MEDIA_FRAMETAG_MKAV_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MKObj MKObj;

#define MKAV_EXPORT __attribute__((visibility("default")))

/* A new object with the magic, the five extension tags and the tail magic preset; freed by
 * delMKObj. */
MKAV_EXPORT MKObj* createMKObj(void);
MKAV_EXPORT void delMKObj(MKObj* obj);

/* Frame types by letter: 'A' audio, 'W' assist, 'J', 'P', 'I', 'B'; any other letter is 0. */
MKAV_EXPORT int setFrameType(MKObj* obj, char letter);
MKAV_EXPORT int getFrameType(const MKObj* obj, char* letter);
MKAV_EXPORT int setSubType(MKObj* obj, uint8_t value);
MKAV_EXPORT int setChannelID(MKObj* obj, uint8_t value);
MKAV_EXPORT int getChannelID(const MKObj* obj, uint8_t* value);
MKAV_EXPORT int setFrameSeq(MKObj* obj, uint32_t sequence);
MKAV_EXPORT int getFrameSeq(const MKObj* obj, uint32_t* sequence);
MKAV_EXPORT int setFramePts(MKObj* obj, uint64_t pts); /* keeps the low 16 bits */
MKAV_EXPORT int getFramePts(const MKObj* obj, uint16_t* pts);
/* Local date and time of a moment in milliseconds since the epoch, to whole seconds. */
MKAV_EXPORT int setFrameUtc(MKObj* obj, int64_t milliseconds);
MKAV_EXPORT int getFrameUtc(const MKObj* obj, int64_t* milliseconds);
MKAV_EXPORT int64_t getFrameUtcNow(void); /* seconds since the epoch */
MKAV_EXPORT int setFrameRes(MKObj* obj, uint16_t width, uint16_t height);
MKAV_EXPORT int getFrameRes(const MKObj* obj, uint16_t* width, uint16_t* height);
MKAV_EXPORT int setFrameRate(MKObj* obj, uint8_t fps);
MKAV_EXPORT int getFrameRate(const MKObj* obj, uint8_t* fps); /* out unchanged while 0 */
/* The vendor encode type: in the audio extension for audio frames, else in the video extension. */
MKAV_EXPORT int setMKType(MKObj* obj, uint8_t type);
MKAV_EXPORT int getMKType(const MKObj* obj, uint8_t* type);
MKAV_EXPORT int setIFrameInterlace(MKObj* obj, uint8_t value);
MKAV_EXPORT int getIFrameInterlace(const MKObj* obj, uint8_t* value);
MKAV_EXPORT int setFrameCodec(MKObj* obj, uint8_t codec);
MKAV_EXPORT int getFrameCodec(const MKObj* obj, uint8_t* codec);
MKAV_EXPORT int setAudioParams(MKObj* obj, uint8_t first, uint8_t second);
MKAV_EXPORT int getAudioParams(const MKObj* obj, uint8_t* first, uint8_t* second);
MKAV_EXPORT int setAudioChannel(MKObj* obj, uint8_t first, uint8_t second);

/* Sizes the frame for a payload: returns the total length and writes the header length. */
MKAV_EXPORT int setLength(MKObj* obj, int payloadLength, int* headerLength);
/* Writes header, extensions, checksums and tail around the payload that the caller placed at the
 * header length of a buffer of the total length; returns the header length. */
MKAV_EXPORT int make(MKObj* obj, uint8_t* buffer);
/* Reads the head of a frame of `length` bytes; returns the header length and writes the payload
 * length (negative when the frame is shorter than its header and tail), or -1 when the buffer holds
 * no MKAV head with known extensions. Reads nothing past `length`. */
MKAV_EXPORT int parse(MKObj* obj, const uint8_t* buffer, int length, int* payloadLength);
/* 0 when the buffer does not begin with an MKAV head it holds whole; else the header length. */
MKAV_EXPORT int getHeaderLength(const uint8_t* buffer, int length, int* payloadLength);
/* The sub type of an assist frame, else -1. The buffer holds a frame's first six bytes at least;
 * bytes are read one by one and no further than the first that rules an assist frame out. */
MKAV_EXPORT int getAssistFrameSubType(const uint8_t* buffer);
MKAV_EXPORT int is_extended_res(uint16_t width, uint16_t height);

#ifdef __cplusplus
}

namespace quentava::frametag {
/* Back to what createMKObj gives: the magic, the five tags and the tail magic, all else zero. A
 * parse zeroes the object it reads into, so one object that both reads and writes frames is
 * preset before each write. Not exported. */
void PresetMKObj(MKObj& obj);
}  // namespace quentava::frametag
#endif

#endif
