/*
 * Reads and writes 16-bit PCM WAV files, converting little-endian bytes by hand so the host's byte
 * order does not matter. Opening walks the RIFF chunks until it meets the sample data, then hands
 * the open stream, the format and the data's bounds to a reader, which counts the bytes it has
 * consumed. Writing goes the other way: a header with zero length is put down first, samples are
 * appended and counted, and destruction rewrites the header with the final count.
 */
#include "voice_ext/wav_file.h"

#include <array>
#include <cstring>

namespace quentava::voice {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxDataBytes = 0xFFFFFFF0u;

// Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int. Bytes 44 AC 00 00 give 44100.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Judges success by the byte count, so a partial read counts as failure.
bool ReadExact(std::ifstream& file, void* out, size_t bytes) {
    file.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
    return file.gcount() == static_cast<std::streamsize>(bytes);
}

}  // namespace

std::unique_ptr<WavReader> WavReader::Open(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    auto size = std::filesystem::file_size(path, error);
    if (error) return nullptr;
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;

    std::array<uint8_t, 12> riff{};
    if (!ReadExact(file, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return nullptr;
    }
    std::optional<std::array<uint16_t, 3>> format;  // format tag, channels, bits
    uint32_t rate = 0;
    uint64_t at = riff.size();
    // Offsets are 64-bit, so adding a 32-bit chunk length from the file cannot wrap around.
    while (at + 8 <= size) {
        std::array<uint8_t, 8> head{};
        if (!ReadExact(file, head.data(), head.size())) return nullptr;
        uint64_t chunk = Le32(head.data() + 4);
        at += 8;
        if (std::memcmp(head.data(), "fmt ", 4) == 0) {
            // 16 bytes cover the fields used below; 64 is the size of the buffer they are read
            // into.
            if (chunk < 16 || chunk > 64 || at + chunk > size) return nullptr;
            std::array<uint8_t, 64> fmt{};
            if (!ReadExact(file, fmt.data(), chunk)) return nullptr;
            uint16_t tag = Le16(fmt.data());
            // The extensible form keeps the real format tag in the first two bytes of its
            // subformat GUID, at offset 24, hence the need for 26 bytes.
            if (tag == kFormatExtensible && chunk >= 26) tag = Le16(fmt.data() + 24);
            format = std::array<uint16_t, 3>{tag, Le16(fmt.data() + 2), Le16(fmt.data() + 14)};
            rate = Le32(fmt.data() + 4);
        } else if (std::memcmp(head.data(), "data", 4) == 0) {
            // The format chunk must come before the data, since the samples cannot be interpreted
            // without it.
            if (!format || (*format)[0] != kFormatPcm || (*format)[2] != 16) return nullptr;
            int channels = (*format)[1];
            if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000) return nullptr;
            uint64_t bytes =
                std::min<uint64_t>(chunk, size - at);  // a truncated file plays its part
            // Drops an incomplete last frame: 10 bytes of stereo become 8, two frames of 4. The
            // channel check above keeps the divisor from being zero.
            bytes -= bytes % (2 * static_cast<uint64_t>(channels));
            return std::unique_ptr<WavReader>(
                new WavReader(std::move(file), static_cast<int>(rate), channels,
                              static_cast<std::streamoff>(at), bytes));
        } else {
            if (at + chunk > size) return nullptr;
        }
        // A chunk of 5 bytes advances the offset by 6.
        at += chunk + (chunk & 1);  // chunks are padded to even sizes
        file.seekg(static_cast<std::streamoff>(at));
        if (!file) return nullptr;
    }
    return nullptr;
}

WavReader::WavReader(std::ifstream file, int rate, int channels, std::streamoff data,
                     uint64_t bytes)
    : file_(std::move(file)),
      rate_(rate),
      channels_(channels),
      data_start_(data),
      data_bytes_(bytes) {
    Rewind();
}

size_t WavReader::Read(std::span<int16_t> out) {
    uint64_t left = data_bytes_ - read_bytes_;
    size_t bytes = static_cast<size_t>(std::min<uint64_t>(left, out.size() * sizeof(int16_t)));
    if (bytes == 0) return 0;
    std::vector<uint8_t> raw(bytes);
    file_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes));
    // Rounds down to whole samples, so 7 bytes received yield 3 samples.
    size_t got = static_cast<size_t>(std::max<std::streamsize>(file_.gcount(), 0)) & ~size_t{1};
    // The shortened length outlasts Rewind, so later passes stop at the same place.
    if (got < bytes) data_bytes_ = read_bytes_ + got;  // the file shrank: its end is here now
    read_bytes_ += got;
    for (size_t i = 0; i < got / 2; ++i)
        out[i] = static_cast<int16_t>(Le16(raw.data() + 2 * i));
    return got / 2;
}

void WavReader::Rewind() {
    // A short read leaves the fail bit set, and seekg does nothing until it is cleared.
    file_.clear();
    file_.seekg(data_start_);
    read_bytes_ = 0;
}

std::unique_ptr<WavWriter> WavWriter::Create(const std::filesystem::path& path, int sample_rate,
                                             int channels) {
    if (sample_rate <= 0 || channels < 1) return nullptr;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return nullptr;
    std::unique_ptr<WavWriter> writer(new WavWriter(std::move(file), sample_rate, channels));
    // Reserves the first 44 bytes, so samples land right after them; the flush inside lets the
    // next check see a failed write.
    writer->WriteHeader();
    if (!writer->file_) return nullptr;
    return writer;
}

WavWriter::WavWriter(std::ofstream file, int rate, int channels)
    : file_(std::move(file)), rate_(rate), channels_(channels) {}

WavWriter::~WavWriter() {
    file_.seekp(0);
    WriteHeader();
}

void WavWriter::WriteHeader() {
    std::array<uint8_t, 44> h{};
    auto bytes = static_cast<uint32_t>(data_bytes_);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 200 bytes of samples give 236.
    Put32(h.data() + 4, 36 + bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    Put32(h.data() + 16, 16);
    Put16(h.data() + 20, kFormatPcm);
    Put16(h.data() + 22, static_cast<uint16_t>(channels_));
    Put32(h.data() + 24, static_cast<uint32_t>(rate_));
    Put32(h.data() + 28, static_cast<uint32_t>(rate_ * channels_ * 2));
    Put16(h.data() + 32, static_cast<uint16_t>(channels_ * 2));
    Put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    Put32(h.data() + 40, bytes);
    file_.write(reinterpret_cast<const char*>(h.data()), h.size());
    file_.flush();
}

bool WavWriter::Write(std::span<const int16_t> samples) {
    // A block that would pass the limit is refused whole, before anything is written.
    if (data_bytes_ + samples.size() * 2 > kMaxDataBytes) return false;
    std::vector<uint8_t> raw(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        Put16(raw.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    }
    file_.write(reinterpret_cast<const char*>(raw.data()),
                static_cast<std::streamsize>(raw.size()));
    if (!file_) return false;
    // Counted only after the stream accepts the block, because the final header takes its length
    // from this total.
    data_bytes_ += raw.size();
    return true;
}

}  // namespace quentava::voice
