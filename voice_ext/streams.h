// Byte streams that the engine reads PCM from (a file played as the microphone, a local playout)
// or writes PCM to (the recorders). PCM is 16 kHz mono 16-bit, in 10 ms blocks of 320 bytes.
#pragma once

#include <cstddef>

namespace quentava::voice {

class InStream {
  public:
    virtual ~InStream() = default;
    virtual int Rewind() { return -1; }
    // Fills up to length bytes; returns how many.
    virtual int Read(void* data, size_t length) = 0;
};

class OutStream {
  public:
    virtual ~OutStream() = default;
    virtual int Rewind() { return -1; }
    virtual bool Write(const void* data, size_t length) = 0;
};

inline constexpr size_t kBlockBytes = 320;

}  // namespace quentava::voice
