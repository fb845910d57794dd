#include "media/frametag/mkav_header.h"

#include <array>
#include <cstring>
#include <ctime>
#include <new>
#include <span>

#include "common/mkav_layout.h"

namespace mkav = quentava::mkav;

// The header as it will be written: the base header, one slot per extension holding its tag and
// bytes as on the wire (0x80 is derived from 0x82 when written), and the tail.
struct MKObj {
    std::array<uint8_t, mkav::kBaseHeaderSize> head{};
    std::array<uint8_t, 4> video{};       // 0x81: interlace, encode type, frame rate
    std::array<uint8_t, 8> resolution{};  // 0x82: codec, 0, 0, width16, height16
    std::array<uint8_t, 4> audio{};       // 0x83: parameter 1, encode type, parameter 2
    std::array<uint8_t, 8> checksum{};    // 0x88: payload checksum32, 0, 0, 0
    std::array<uint8_t, 4> channel{};     // 0x96: parameter 1, parameter 2, 0
    std::array<uint8_t, mkav::kTailSize> tail{};
    uint32_t payloadLength = 0;

    void Preset() {
        *this = MKObj{};
        std::memcpy(head.data(), mkav::kMagic.data(), 4);
        video[0] = mkav::kExtVideo;
        resolution[0] = mkav::kExtResolution;
        audio[0] = mkav::kExtAudio;
        checksum[0] = mkav::kExtChecksum;
        channel[0] = mkav::kExtChannel;
        std::memcpy(tail.data(), mkav::kTailMagic.data(), 4);
    }

    uint8_t frameType() const { return head[mkav::kFrameTypeOffset]; }
    uint16_t width() const { return static_cast<uint16_t>(resolution[4] | resolution[5] << 8); }
    uint16_t height() const { return static_cast<uint16_t>(resolution[6] | resolution[7] << 8); }
    bool hasVideoHead() const {
        return frameType() == mkav::kFrameI || frameType() == mkav::kFrameJ;
    }
};

namespace {

struct FrameLetter {
    char letter;
    uint8_t type;
};
constexpr std::array<FrameLetter, 6> kFrameLetterMapping{{{'A', mkav::kFrameAudio},
                                                          {'W', mkav::kFrameAssist},
                                                          {'J', mkav::kFrameJ},
                                                          {'P', mkav::kFrameP},
                                                          {'I', mkav::kFrameI},
                                                          {'B', mkav::kFrameB}}};

// The extension area that setLength sizes and make writes, by frame type.
size_t ExtensionLength(const MKObj& obj) {
    if (obj.frameType() == mkav::kFrameAudio) return 16;
    if (obj.hasVideoHead()) return is_extended_res(obj.width(), obj.height()) ? 20 : 16;
    return 8;
}

std::span<uint8_t> Slot(MKObj& obj, uint8_t tag) {
    switch (tag) {
        case mkav::kExtVideo:
            return obj.video;
        case mkav::kExtResolution:
            return obj.resolution;
        case mkav::kExtAudio:
            return obj.audio;
        case mkav::kExtChecksum:
            return obj.checksum;
        case mkav::kExtChannel:
            return obj.channel;
        default:
            return {};
    }
}

bool IsKnownTag(uint8_t tag) {
    return tag == mkav::kExtResolution8 || tag == mkav::kExtVideo || tag == mkav::kExtResolution ||
           tag == mkav::kExtAudio || tag == mkav::kExtChecksum || tag == mkav::kExtChannel;
}

bool BeginsWithMagic(const uint8_t* buffer, int length) {
    return buffer != nullptr && length >= static_cast<int>(mkav::kBaseHeaderSize) &&
           std::memcmp(buffer, mkav::kMagic.data(), 4) == 0;
}

uint32_t Field(uint32_t packed, mkav::DateTimeField field) {
    return (packed >> field.shift) & ((1U << field.width) - 1);
}

uint32_t Pack(uint32_t value, mkav::DateTimeField field) {
    return (value & ((1U << field.width) - 1)) << field.shift;
}

}  // namespace

void quentava::frametag::PresetMKObj(MKObj& obj) {
    obj.Preset();
}

extern "C" {

MKObj* createMKObj(void) {
    auto* obj = new (std::nothrow) MKObj;
    if (obj != nullptr) obj->Preset();
    return obj;
}

void delMKObj(MKObj* obj) {
    delete obj;
}

int setFrameType(MKObj* obj, char letter) {
    if (obj == nullptr) return -1;
    uint8_t type = 0;
    for (const auto& row : kFrameLetterMapping) {
        if (row.letter == letter) type = row.type;
    }
    obj->head[mkav::kFrameTypeOffset] = type;
    return 0;
}

int getFrameType(const MKObj* obj, char* letter) {
    if (obj == nullptr || letter == nullptr) return -1;
    *letter = 0;
    for (const auto& row : kFrameLetterMapping) {
        if (row.type == obj->frameType()) *letter = row.letter;
    }
    return 0;
}

int setSubType(MKObj* obj, uint8_t value) {
    if (obj == nullptr) return -1;
    obj->head[mkav::kSubTypeOffset] = value;
    return 0;
}

int setChannelID(MKObj* obj, uint8_t value) {
    if (obj == nullptr) return -1;
    obj->head[mkav::kChannelOffset] = value;
    return 0;
}

int getChannelID(const MKObj* obj, uint8_t* value) {
    if (obj == nullptr || value == nullptr) return -1;
    *value = obj->head[mkav::kChannelOffset];
    return 0;
}

int setFrameSeq(MKObj* obj, uint32_t sequence) {
    if (obj == nullptr) return -1;
    mkav::WriteLe32(obj->head, mkav::kSequenceOffset, sequence);
    return 0;
}

int getFrameSeq(const MKObj* obj, uint32_t* sequence) {
    if (obj == nullptr || sequence == nullptr) return -1;
    *sequence = mkav::ReadLe32(obj->head, mkav::kSequenceOffset);
    return 0;
}

int setFramePts(MKObj* obj, uint64_t pts) {
    if (obj == nullptr) return -1;
    obj->head[mkav::kPtsOffset] = static_cast<uint8_t>(pts);
    obj->head[mkav::kPtsOffset + 1] = static_cast<uint8_t>(pts >> 8);
    return 0;
}

int getFramePts(const MKObj* obj, uint16_t* pts) {
    if (obj == nullptr || pts == nullptr) return -1;
    *pts =
        static_cast<uint16_t>(obj->head[mkav::kPtsOffset] | obj->head[mkav::kPtsOffset + 1] << 8);
    return 0;
}

int setFrameUtc(MKObj* obj, int64_t milliseconds) {
    if (obj == nullptr) return -1;
    time_t seconds = static_cast<time_t>(milliseconds / 1000);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return -1;
    uint32_t packed = Pack(local.tm_sec, mkav::kSeconds) | Pack(local.tm_min, mkav::kMinutes) |
                      Pack(local.tm_hour, mkav::kHours) | Pack(local.tm_mday, mkav::kDay) |
                      Pack(local.tm_mon + 1, mkav::kMonth) |
                      Pack(local.tm_year + 1900 - 2000, mkav::kYear);
    mkav::WriteLe32(obj->head, mkav::kDateTimeOffset, packed);
    return 0;
}

int getFrameUtc(const MKObj* obj, int64_t* milliseconds) {
    if (obj == nullptr || milliseconds == nullptr) return -1;
    uint32_t packed = mkav::ReadLe32(obj->head, mkav::kDateTimeOffset);
    auto calendar = [packed](int isDst) {
        tm fields{};
        fields.tm_sec = static_cast<int>(Field(packed, mkav::kSeconds));
        fields.tm_min = static_cast<int>(Field(packed, mkav::kMinutes));
        fields.tm_hour = static_cast<int>(Field(packed, mkav::kHours));
        fields.tm_mday = static_cast<int>(Field(packed, mkav::kDay));
        fields.tm_mon = static_cast<int>(Field(packed, mkav::kMonth)) - 1;
        fields.tm_year = static_cast<int>(Field(packed, mkav::kYear)) + 2000 - 1900;
        fields.tm_isdst = isDst;
        return fields;
    };
    // The first pass finds whether daylight saving applies at that local time, the second
    // converts with it.
    tm first = calendar(0);
    mktime(&first);
    tm second = calendar(first.tm_isdst > 0 ? 1 : 0);
    *milliseconds = static_cast<int64_t>(mktime(&second)) * 1000;
    return 0;
}

int64_t getFrameUtcNow(void) {
    return static_cast<int64_t>(time(nullptr));
}

int setFrameRes(MKObj* obj, uint16_t width, uint16_t height) {
    if (obj == nullptr) return -1;
    obj->resolution[4] = static_cast<uint8_t>(width);
    obj->resolution[5] = static_cast<uint8_t>(width >> 8);
    obj->resolution[6] = static_cast<uint8_t>(height);
    obj->resolution[7] = static_cast<uint8_t>(height >> 8);
    return 0;
}

int getFrameRes(const MKObj* obj, uint16_t* width, uint16_t* height) {
    if (obj == nullptr || width == nullptr || height == nullptr) return -1;
    *width = obj->width();
    *height = obj->height();
    return 0;
}

int setFrameRate(MKObj* obj, uint8_t fps) {
    if (obj == nullptr) return -1;
    obj->video[3] = fps;
    return 0;
}

int getFrameRate(const MKObj* obj, uint8_t* fps) {
    if (obj == nullptr || fps == nullptr) return -1;
    if (obj->video[3] != 0) *fps = obj->video[3];
    return 0;
}

int setMKType(MKObj* obj, uint8_t type) {
    if (obj == nullptr) return -1;
    (obj->frameType() == mkav::kFrameAudio ? obj->audio : obj->video)[2] = type;
    return 0;
}

int getMKType(const MKObj* obj, uint8_t* type) {
    if (obj == nullptr || type == nullptr) return -1;
    if (obj->frameType() == mkav::kFrameAudio) {
        *type = obj->audio[2];
    } else if (obj->video[2] != 0) {
        *type = obj->video[2];
    }
    return 0;
}

int setIFrameInterlace(MKObj* obj, uint8_t value) {
    if (obj == nullptr) return -1;
    obj->video[1] = value;
    return 0;
}

int getIFrameInterlace(const MKObj* obj, uint8_t* value) {
    if (obj == nullptr || value == nullptr) return -1;
    *value = obj->video[1];
    return 0;
}

int setFrameCodec(MKObj* obj, uint8_t codec) {
    if (obj == nullptr) return -1;
    obj->resolution[1] = codec;
    return 0;
}

int getFrameCodec(const MKObj* obj, uint8_t* codec) {
    if (obj == nullptr || codec == nullptr) return -1;
    *codec = obj->resolution[1];
    return 0;
}

int setAudioParams(MKObj* obj, uint8_t first, uint8_t second) {
    if (obj == nullptr) return -1;
    obj->audio[1] = first;
    obj->audio[3] = second;
    return 0;
}

int getAudioParams(const MKObj* obj, uint8_t* first, uint8_t* second) {
    if (obj == nullptr || first == nullptr || second == nullptr) return -1;
    *first = obj->audio[1];
    *second = obj->audio[3];
    return 0;
}

int setAudioChannel(MKObj* obj, uint8_t first, uint8_t second) {
    if (obj == nullptr) return -1;
    obj->channel[1] = first;
    obj->channel[2] = second;
    return 0;
}

int setLength(MKObj* obj, int payloadLength, int* headerLength) {
    if (obj == nullptr || payloadLength < 0) return -1;
    size_t extensions = ExtensionLength(*obj);
    size_t header = mkav::kBaseHeaderSize + extensions;
    uint32_t total =
        static_cast<uint32_t>(header + static_cast<size_t>(payloadLength) + mkav::kTailSize);
    obj->head[mkav::kExtensionLengthOffset] = static_cast<uint8_t>(extensions);
    mkav::WriteLe32(obj->head, mkav::kTotalLengthOffset, total);
    mkav::WriteLe32(obj->tail, 4, total);
    obj->payloadLength = static_cast<uint32_t>(payloadLength);
    if (headerLength != nullptr) *headerLength = static_cast<int>(header);
    return static_cast<int>(total);
}

int make(MKObj* obj, uint8_t* buffer) {
    if (obj == nullptr || buffer == nullptr) return -1;
    size_t header = mkav::kBaseHeaderSize + obj->head[mkav::kExtensionLengthOffset];
    std::span<const uint8_t> payload(buffer + header, obj->payloadLength);
    mkav::WriteLe32(obj->checksum, 1, mkav::PayloadChecksum(payload));
    obj->head[mkav::kChecksumOffset] = mkav::HeaderChecksum(obj->head);

    uint8_t* out = buffer;
    auto put = [&out](std::span<const uint8_t> bytes) {
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
    };
    put(obj->head);
    if (obj->frameType() == mkav::kFrameAudio) {
        put(obj->audio);
        put(obj->channel);
    } else if (obj->hasVideoHead()) {
        put(obj->video);
        if (is_extended_res(obj->width(), obj->height())) {
            put(obj->resolution);
        } else {
            const std::array<uint8_t, 4> compact{mkav::kExtResolution8, obj->resolution[1],
                                                 static_cast<uint8_t>(obj->width() / 8),
                                                 static_cast<uint8_t>(obj->height() / 8)};
            put(compact);
        }
    }
    put(obj->checksum);
    std::memcpy(buffer + header + obj->payloadLength, obj->tail.data(), obj->tail.size());
    return static_cast<int>(header);
}

int parse(MKObj* obj, const uint8_t* buffer, int length, int* payloadLength) {
    if (obj == nullptr) return -1;
    *obj = MKObj{};
    if (!BeginsWithMagic(buffer, length)) return -1;
    size_t header = mkav::kBaseHeaderSize + buffer[mkav::kExtensionLengthOffset];
    if (header > static_cast<size_t>(length)) return -1;
    for (size_t at = mkav::kBaseHeaderSize; at < header;) {
        uint8_t tag = buffer[at];
        size_t size = mkav::ExtensionSize(tag);
        if (!IsKnownTag(tag) || at + size > header) return -1;
        std::span<uint8_t> slot = Slot(*obj, tag);
        if (!slot.empty()) std::memcpy(slot.data(), buffer + at, size);
        at += size;
    }
    std::memcpy(obj->head.data(), buffer, mkav::kBaseHeaderSize);
    int payload = length - static_cast<int>(header) - static_cast<int>(mkav::kTailSize);
    if (payloadLength != nullptr) *payloadLength = payload;
    obj->payloadLength = payload > 0 ? static_cast<uint32_t>(payload) : 0;
    return static_cast<int>(header);
}

int getHeaderLength(const uint8_t* buffer, int length, int* payloadLength) {
    if (!BeginsWithMagic(buffer, length)) return 0;
    int extensions = buffer[mkav::kExtensionLengthOffset];
    int header = static_cast<int>(mkav::kBaseHeaderSize) + extensions;
    if (length < header) return 0;
    if (payloadLength != nullptr) *payloadLength = length - extensions - 32;
    return header;
}

int getAssistFrameSubType(const uint8_t* buffer) {
    if (buffer == nullptr) return -1;
    for (size_t i = 0; i < mkav::kMagic.size(); ++i) {
        if (buffer[i] != mkav::kMagic[i]) return -1;
    }
    if (buffer[mkav::kFrameTypeOffset] != mkav::kFrameAssist) return -1;
    return buffer[mkav::kSubTypeOffset];
}

int is_extended_res(uint16_t width, uint16_t height) {
    return ((width | height) & 0xF807) != 0 ? 1 : 0;
}

}  // extern "C"
