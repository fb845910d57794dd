#include "relaycast/NorviMediaRtp/cipher.h"

#include <cstring>
#include <vector>

#include "relaycast/NorviMediaRtp/log.h"

namespace relaycast::nmr {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Sm4Cipher final : public BlockCipher {
  public:
    explicit Sm4Cipher(const std::array<uint8_t, 16>& key) {
        norvi4_set_key(&keys_, key.data(), 16);
    }
    ~Sm4Cipher() override { std::memset(&keys_, 0, sizeof keys_); }

    int Encode(uint8_t* out, const uint8_t* in, size_t length) override {
        return Blocks(out, in, length, &norvi4_encrypt);
    }
    int Decode(uint8_t* out, const uint8_t* in, size_t length) override {
        return Blocks(out, in, length, &norvi4_decrypt);
    }

  private:
    using BlockFn = int (*)(sm4_key*, unsigned char*, const unsigned char*);

    int Blocks(uint8_t* out, const uint8_t* in, size_t length, BlockFn fn) {
        size_t whole = length - length % 16;
        for (size_t i = 0; i < whole; i += 16)
            fn(&keys_, out + i, in + i);
        if (out != in) std::memmove(out + whole, in + whole, length - whole);
        return 0;
    }

    sm4_key keys_{};
};

class InvalidCipher final : public BlockCipher {
  public:
    int Encode(uint8_t*, const uint8_t*, size_t) override { return PayloadCipher::kFailed; }
    int Decode(uint8_t*, const uint8_t*, size_t) override { return PayloadCipher::kFailed; }
};

}  // namespace

// Index i of the alphabet goes to index 29 i + 11 mod 64: 29 is odd, so this is a permutation.
char SubstituteKeyChar(char c) {
    size_t i = kAlphabet.find(c);
    if (i == std::string_view::npos) return c;
    return kAlphabet[(29 * i + 11) % 64];
}

std::array<uint8_t, 16> DeriveKey(std::string_view keyText, bool* decoded) {
    std::array<uint8_t, 16> key{};
    std::string mapped(keyText);
    for (char& c : mapped)
        c = SubstituteKeyChar(c);
    std::vector<char> bytes(mapped.size() + 1, 0);
    int length = 0;
    bool ok = !mapped.empty() && base64_decode(mapped.c_str(), static_cast<int>(mapped.size()),
                                               bytes.data(), &length) == 0;
    if (ok)
        std::memcpy(key.data(), bytes.data(), std::min<size_t>(16, static_cast<size_t>(length)));
    std::fill(bytes.begin(), bytes.end(), 0);
    std::fill(mapped.begin(), mapped.end(), 0);
    if (decoded != nullptr) *decoded = ok;
    return key;
}

void PayloadCipher::Reset(int type, std::string_view keyText) {
    std::lock_guard guard(lock_);
    if (type == type_ && keyText == key_) return;
    type_ = type;
    key_.assign(keyText);
    cipher_.reset();
    if (type == 0) return;
    if (type == 1) {
        bool decoded = false;
        auto key = DeriveKey(keyText, &decoded);
        if (!decoded) NMR_LOG(Level::kErr, "cipher key text does not decode; the zero key is used");
        cipher_ = std::make_unique<Sm4Cipher>(key);
        key.fill(0);
    } else {
        cipher_ = std::make_unique<InvalidCipher>();
    }
}

int PayloadCipher::Encode(uint8_t* out, const uint8_t* in, size_t length) {
    std::lock_guard guard(lock_);
    return cipher_ ? cipher_->Encode(out, in, length) : kNoCipher;
}

int PayloadCipher::Decode(uint8_t* out, const uint8_t* in, size_t length) {
    std::lock_guard guard(lock_);
    return cipher_ ? cipher_->Decode(out, in, length) : kNoCipher;
}

}  // namespace relaycast::nmr
