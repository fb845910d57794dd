// WAV files, as the voice engine plays them locally: the reader's walk through the chunks and its
// size checks, reading and rewinding, and the player that converts the file to 10 ms frames of
// 16 kHz mono. Whatever the file says of itself, no more samples come out than its data holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "voice_ext/file_player.h"
#include "voice_ext/wav_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "wav: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = std::filesystem::current_path() / "wav-input.wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (auto reader = quentava::voice::WavReader::Open(path)) {
        if (reader->channels() <= 0 || reader->sample_rate() <= 0) Fail("a format without sound");
        std::vector<int16_t> block(97);
        for (int pass = 0; pass < 2; ++pass) {
            size_t total = 0;
            while (size_t got = reader->Read(block)) {
                if (got > block.size()) Fail("more samples than asked for");
                total += got;
                if (total * sizeof(int16_t) > size) Fail("more samples than the file holds");
            }
            reader->Rewind();
        }
    }
    for (bool loop : {false, true}) {
        auto player = quentava::voice::FilePlayer::Open(path, loop, 0.5f);
        if (!player) break;
        std::vector<int16_t> frame(160);
        // A looping file goes round at least once when it is shorter than this.
        for (int i = 0; i < 64 && player->Next(frame); ++i) {
        }
    }
    return 0;
}
