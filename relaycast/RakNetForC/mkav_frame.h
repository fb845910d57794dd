// LMorvekFrame, a view of one MKAV frame in a byte buffer, with the checks the server-side video
// pacing makes before it reads a frame rate from a unit: a whole, intact header and tail. It also
// converts between the header's packed date-time and calendar time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class LMorvekFrame {
  public:
    static uint32_t g_max_frame_len;  // a header whose total length is not below this is invalid

    LMorvekFrame() = default;
    // buffer must hold at least the 24-byte header; maxLength 0 trusts the header's total length.
    LMorvekFrame(const uint8_t* buffer, int maxLength);
    LMorvekFrame(const LMorvekFrame& other);
    LMorvekFrame& operator=(const LMorvekFrame& other);
    ~LMorvekFrame() = default;

    void Set(const uint8_t* buffer);
    void Reset();

    bool IsVaildFrameHead() const;
    bool IsVaildFrameTail() const;
    static uint8_t GenerateCheckSum(const uint8_t* header);

    time_t GetFrameTS(bool utc) const;
    static int GenerateMKDateTime(time_t seconds, uint32_t& packed, bool utc);
    static int Str2Timestamp(const std::string& text, time_t& seconds, bool utc);
    static int Timestamp2Str(time_t seconds, std::string& text, bool utc);

    uint32_t TotalLength() const;
    uint8_t FrameType() const { return header_[4]; }
    const uint8_t* Extensions() const { return buffer_ ? buffer_ + 24 : nullptr; }
    int ExtensionLength() const { return header_[22]; }

  private:
    uint8_t header_[24] = {};
    const uint8_t* buffer_ = nullptr;
    std::vector<uint8_t> owned_;  // the copy of a copied frame
    int m_nMaxLen = 0;
};
