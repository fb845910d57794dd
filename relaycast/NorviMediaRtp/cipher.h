// The payload cipher of one session, chosen by the cookie: none, SM4 in electronic-codebook mode,
// or an invalid choice that fails every call. Whole 16-byte blocks are enciphered; a shorter tail
// travels clear. The server speaks exactly this, so mode and key derivation cannot change here:
// the cipher hides payloads from onlookers but gives no integrity and repeats equal blocks.
//
// Called from senders (under the registry lock) and from the session thread; one lock makes every
// encode, decode and replacement atomic with respect to the others.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "relaycast/inc/NorviMediaRtp.h"

namespace relaycast::nmr {

// The key text's characters pass through this fixed mapping of the base64 alphabet before they
// are decoded; the party that issues cookies applies the same one.
char SubstituteKeyChar(char c);

// The 16-byte SM4 key for a key text: substituted, base64-decoded, cut or padded with zeros.
// A text that does not decode gives the all-zero key.
std::array<uint8_t, 16> DeriveKey(std::string_view keyText, bool* decoded = nullptr);

class BlockCipher {
  public:
    virtual ~BlockCipher() = default;
    virtual int Encode(uint8_t* out, const uint8_t* in, size_t length) = 0;
    virtual int Decode(uint8_t* out, const uint8_t* in, size_t length) = 0;
};

class PayloadCipher {
  public:
    static constexpr int kNoCipher = -1;
    static constexpr int kFailed = -2;

    PayloadCipher() = default;
    PayloadCipher(int type, std::string_view keyText) { Reset(type, keyText); }

    // Keeps the present cipher object when type and key text are unchanged.
    void Reset(int type, std::string_view keyText);

    // out and in may be the same buffer. -1: no cipher, nothing written; -2: invalid cipher; 0.
    int Encode(uint8_t* out, const uint8_t* in, size_t length);
    int Decode(uint8_t* out, const uint8_t* in, size_t length);

    const BlockCipher* current() const { return cipher_.get(); }

  private:
    std::recursive_mutex lock_;
    int type_ = 0;
    std::string key_;
    std::unique_ptr<BlockCipher> cipher_;  // guarded by lock_
};

}  // namespace relaycast::nmr
