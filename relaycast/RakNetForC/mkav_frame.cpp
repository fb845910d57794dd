#include "relaycast/RakNetForC/mkav_frame.h"

#include <algorithm>
#include <cstring>

#include "common/mkav_layout.h"
#include "relaycast/RakNetForC/link_log.h"

namespace mkav = quentava::mkav;

uint32_t LMorvekFrame::g_max_frame_len = 1048576;

LMorvekFrame::LMorvekFrame(const uint8_t* buffer, int maxLength) : m_nMaxLen(maxLength) {
    Set(buffer);
}

LMorvekFrame::LMorvekFrame(const LMorvekFrame& other) {
    *this = other;
}

LMorvekFrame& LMorvekFrame::operator=(const LMorvekFrame& other) {
    if (this == &other) return *this;
    Reset();
    m_nMaxLen = other.m_nMaxLen;
    if (other.buffer_ == nullptr) return *this;
    uint32_t length = other.TotalLength();
    if (other.m_nMaxLen > 0 && static_cast<uint32_t>(other.m_nMaxLen) < length)
        length = static_cast<uint32_t>(other.m_nMaxLen);
    owned_.assign(other.buffer_, other.buffer_ + std::max<uint32_t>(length, 24));
    memcpy(header_, other.header_, sizeof(header_));
    buffer_ = owned_.data();
    return *this;
}

void LMorvekFrame::Set(const uint8_t* buffer) {
    owned_.clear();
    buffer_ = buffer;
    if (buffer != nullptr)
        memcpy(header_, buffer, sizeof(header_));
    else
        memset(header_, 0, sizeof(header_));
}

void LMorvekFrame::Reset() {
    memset(header_, 0, sizeof(header_));
    owned_.clear();
    buffer_ = nullptr;
}

uint32_t LMorvekFrame::TotalLength() const {
    return mkav::ReadLe32(std::span<const uint8_t>(header_, sizeof(header_)),
                          mkav::kTotalLengthOffset);
}

uint8_t LMorvekFrame::GenerateCheckSum(const uint8_t* header) {
    return mkav::HeaderChecksum(std::span<const uint8_t>(header, mkav::kBaseHeaderSize));
}

bool LMorvekFrame::IsVaildFrameHead() const {
    return memcmp(header_, mkav::kMagic.data(), 4) == 0 &&
           header_[mkav::kChecksumOffset] == GenerateCheckSum(header_) &&
           TotalLength() < g_max_frame_len;
}

bool LMorvekFrame::IsVaildFrameTail() const {
    const uint32_t total = TotalLength();
    if (m_nMaxLen != 0 && static_cast<uint32_t>(m_nMaxLen) < total) {
        LINK_ERR("[LMorvekFrame] IsVaildFrameTail failed, frame_len[%d] > m_nMaxLen[%d]",
                 static_cast<int>(total), m_nMaxLen);
        return false;
    }
    // Without a maximum the header's length is all there is to go on; a frame shorter than its
    // own header and tail cannot be whole.
    if (buffer_ == nullptr || total < mkav::kBaseHeaderSize + mkav::kTailSize) return false;
    return memcmp(buffer_ + total - mkav::kTailSize, mkav::kTailMagic.data(), 4) == 0;
}

namespace {

unsigned Field(uint32_t packed, mkav::DateTimeField f) {
    return (packed >> f.shift) & ((1u << f.width) - 1);
}

void Put(uint32_t& packed, mkav::DateTimeField f, unsigned value) {
    const uint32_t mask = ((1u << f.width) - 1) << f.shift;
    packed = (packed & ~mask) | ((value << f.shift) & mask);
}

time_t Convert(struct tm& fields, bool utc) {
    fields.tm_isdst = 0;
    return utc ? timegm(&fields) : mktime(&fields);
}

}  // namespace

time_t LMorvekFrame::GetFrameTS(bool utc) const {
    const uint32_t packed =
        mkav::ReadLe32(std::span<const uint8_t>(header_, sizeof(header_)), mkav::kDateTimeOffset);
    struct tm fields {};
    fields.tm_year = 2000 + static_cast<int>(Field(packed, mkav::kYear)) - 1900;
    fields.tm_mon = static_cast<int>(Field(packed, mkav::kMonth)) - 1;
    fields.tm_mday = static_cast<int>(Field(packed, mkav::kDay));
    fields.tm_hour = static_cast<int>(Field(packed, mkav::kHours));
    fields.tm_min = static_cast<int>(Field(packed, mkav::kMinutes));
    fields.tm_sec = static_cast<int>(Field(packed, mkav::kSeconds));
    return Convert(fields, utc);
}

int LMorvekFrame::GenerateMKDateTime(time_t seconds, uint32_t& packed, bool utc) {
    struct tm fields {};
    if (utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
    packed = 0;
    Put(packed, mkav::kSeconds, static_cast<unsigned>(fields.tm_sec));
    Put(packed, mkav::kMinutes, static_cast<unsigned>(fields.tm_min));
    Put(packed, mkav::kHours, static_cast<unsigned>(fields.tm_hour));
    Put(packed, mkav::kDay, static_cast<unsigned>(fields.tm_mday));
    Put(packed, mkav::kMonth, static_cast<unsigned>(fields.tm_mon + 1));
    Put(packed, mkav::kYear, static_cast<unsigned>((fields.tm_year + 1900 - 2000) % 64));
    return 0;
}

int LMorvekFrame::Str2Timestamp(const std::string& text, time_t& seconds, bool utc) {
    auto number = [&text](size_t at, size_t width) {
        int value = 0;
        for (size_t i = at; i < at + width && i < text.size() && text[i] >= '0' && text[i] <= '9';
             ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    struct tm fields {};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(14, 2);
    fields.tm_sec = number(17, 2);
    seconds = Convert(fields, utc);
    return seconds > 0 ? 0 : -1;
}

int LMorvekFrame::Timestamp2Str(time_t seconds, std::string& text, bool utc) {
    struct tm fields {};
    if (utc)
        gmtime_r(&seconds, &fields);
    else
        localtime_r(&seconds, &fields);
    char out[32];
    strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &fields);
    text = out;
    return 0;
}
