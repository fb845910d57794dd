/*
 * Produces signals for audio tests and measures them. Speech runs espeak-ng and sox and caches the
 * samples, Loop fits them to a length as floats, and Convolve with an ImpulseResponse turns them
 * into an echo. ToPcm goes back to 16 bits, and Power with Db compares levels. Floats take 1.0 as
 * full scale throughout, and randomness comes only from the seeds passed in.
 */
#include "tests/support/speech.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace quentava::test {
namespace {

// Runs a program with its arguments, no shell between; throws unless it succeeds.
void Run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error(arguments[0] + " could not be started");
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
}

}  // namespace

std::vector<int16_t> Speech(const std::string& voice, const std::string& text) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, std::vector<int16_t>> made;
    static TempDir folder;
    // Held for the whole call, because all voices share the cache and the same two file names.
    const std::lock_guard guard(lock);
    // Creates an empty entry if there is none. When Run throws, the entry stays empty, so the next
    // call tries again.
    auto& samples = made[{voice, text}];
    if (!samples.empty()) return samples;
    const auto wav = folder / "speech.wav";
    const auto raw = folder / "speech.raw";
    Run({"espeak-ng", "-v", voice, "-s", "150", "-w", wav.string(), text});
    Run({"sox", wav.string(), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
         "raw", raw.string()});
    // Opened at the end so that tellg gives the size; the raw file has no header, so every two
    // bytes are one sample.
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<size_t>(in.tellg());
    samples.resize(bytes / 2);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(bytes));
    return samples;
}

std::vector<float> Loop(const std::vector<int16_t>& samples, size_t count, float gain) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = gain * static_cast<float>(samples[i % samples.size()]) / 32768.0f;
    return out;
}

std::vector<float> ImpulseResponse(const Room& room) {
    std::mt19937 random(room.seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> h(static_cast<size_t>(room.length), 0.0f);
    // The delay must lie within the length. Entries before it stay zero, and Convolve skips them.
    h[static_cast<size_t>(room.delay)] = room.gain;
    // 6.9078 is ln(1000): with rt60 at 0.2 the reflections fall to a thousandth after 3200
    // samples.
    const float decay = 6.9078f / (room.rt60 * 16000.0f);  // 60 dB of amplitude over rt60
    for (int n = room.delay + 1; n < room.length; ++n) {
        const float t = static_cast<float>(n - room.delay);
        h[static_cast<size_t>(n)] = 0.15f * room.gain * gauss(random) * std::exp(-decay * t);
    }
    return h;
}

// The output is as long as x, so the echo's tail past the end is cut off. Starting i at k keeps
// x[i - k] in range.
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t k = 0; k < h.size(); ++k) {
        const float tap = h[k];
        if (tap == 0.0f) continue;
        for (size_t i = k; i < x.size(); ++i)
            y[i] += tap * x[i - k];
    }
    return y;
}

std::vector<float> Noise(size_t count, float rms, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, rms);
    std::vector<float> out(count);
    for (float& v : out)
        v = gauss(random);
    return out;
}

std::vector<int16_t> ToPcm(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = std::round(x[i] * 32768.0f);
        // Clamped before the cast, because converting an out-of-range float is undefined: 1.0
        // scales to 32768 and becomes 32767.
        out[i] = static_cast<int16_t>(v > 32767.0f ? 32767.0f : v < -32768.0f ? -32768.0f : v);
    }
    return out;
}

double Power(const int16_t* x, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    // Dividing by full scale squared matches the float overload: samples of 16384 and of 0.5f both
    // give 0.25. The count must not be zero.
    return sum / static_cast<double>(count) / (32768.0 * 32768.0);
}

double Power(const float* x, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(count);
}

double Db(double ratio) {
    // Takes a ratio of powers, not amplitudes: 0.001 gives -30.
    return 10.0 * std::log10(ratio);
}

}  // namespace quentava::test
