// Speech and rooms for testing audio processing: sentences spoken by espeak-ng at 16 kHz, and a
// synthetic room whose echo path is reproducible from a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quentava::test {

// The text spoken by the voice, as 16 kHz mono samples; made once per process and voice.
// Throws when espeak-ng or sox is missing.
std::vector<int16_t> Speech(const std::string& voice, const std::string& text);

// Repeats or cuts samples to exactly count samples.
std::vector<float> Loop(const std::vector<int16_t>& samples, size_t count, float gain = 1.0f);

struct Room {
    uint32_t seed = 1;
    int delay = 320;    // samples before the direct sound
    float rt60 = 0.2f;  // seconds
    float gain = 0.5f;  // of the direct sound
    int length = 4000;  // samples of the impulse response
};

// The room's impulse response: a direct sound and exponentially decaying reflections.
std::vector<float> ImpulseResponse(const Room& room);
std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h);

// Gaussian noise of the given RMS, reproducible from its seed.
std::vector<float> Noise(size_t count, float rms, uint32_t seed);

// 16-bit samples, saturated.
std::vector<int16_t> ToPcm(const std::vector<float>& x);
double Power(const int16_t* x, size_t count);
double Power(const float* x, size_t count);
double Db(double ratio);

}  // namespace quentava::test
