/*
 * Checks SM4 against published vectors, then the payload cipher that runs it over whole 16-byte
 * blocks with a key derived from text. KeyTextFor works backwards from raw key bytes to such a
 * text, so a test can pick the key and compare the payload cipher's output with the standard
 * vector. That inversion holds only while the character substitution is one-to-one on the base64
 * alphabet, which has its own test. A key schedule must be set before either block function uses
 * it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include "relaycast/NorviMediaRtp/cipher.h"

namespace relaycast::nmr {
namespace {

using Block = std::array<uint8_t, 16>;

constexpr Block kStandardKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// The two examples of GB/T 32907, appendix A: key and plaintext are both kStandardKey.
TEST(Sm4, StandardVectors) {
    sm4_key keys{};
    ASSERT_EQ(norvi4_set_key(&keys, kStandardKey.data(), 16), 0);
    Block out{};
    norvi4_encrypt(&keys, out.data(), kStandardKey.data());
    EXPECT_EQ(out, (Block{0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e, 0x86, 0xb3, 0xe9, 0x4f,
                          0x53, 0x6e, 0x42, 0x46}));
    Block back{};
    norvi4_decrypt(&keys, back.data(), out.data());
    EXPECT_EQ(back, kStandardKey);

    // Each result is the next input, in place, so one wrong block anywhere in the million spoils
    // the end value. It also shows that input and output may be the same buffer.
    Block repeated = kStandardKey;
    for (int i = 0; i < 1'000'000; ++i)
        norvi4_encrypt(&keys, repeated.data(), repeated.data());
    EXPECT_EQ(repeated, (Block{0x59, 0x52, 0x98, 0xc7, 0xc6, 0xfd, 0x27, 0x1f, 0x04, 0x02, 0xf8,
                               0x04, 0xc3, 0x3d, 0x3f, 0x66}));
}

TEST(Sm4, KeyLengthOtherThan16IsRefused) {
    sm4_key keys{};
    EXPECT_EQ(norvi4_set_key(&keys, kStandardKey.data(), 15), -1);
    // The key array holds 16 bytes, so 17 has to be refused on the length alone, before a byte
    // past the end is read.
    EXPECT_EQ(norvi4_set_key(&keys, kStandardKey.data(), 17), -1);
}

// A key text that the issuing party would produce for the given raw key bytes: base64, then the
// inverse of the key substitution.
std::string KeyTextFor(const Block& raw) {
    // 16 bytes become 24 base64 characters, padding included, which fits the 32.
    std::array<char, 32> text{};
    int length = 0;
    base64_encode(reinterpret_cast<const char*>(raw.data()), 16, text.data(), &length);
    std::string mapped(text.data(), length);
    for (char& c : mapped) {
        // Finds by trial the character that the substitution turns into c. The break is needed
        // because c has just been overwritten: going on would search for the source of the new
        // character.
        for (int v = 0; v < 256; ++v) {
            if (SubstituteKeyChar(static_cast<char>(v)) == c) {
                c = static_cast<char>(v);
                break;
            }
        }
    }
    return mapped;
}

TEST(PayloadCipher, KeyTextDerivesTheSm4Key) {
    bool decoded = false;
    EXPECT_EQ(DeriveKey(KeyTextFor(kStandardKey), &decoded), kStandardKey);
    EXPECT_TRUE(decoded);

    // Whole blocks only: the 31-byte body keeps its last 15 bytes clear.
    PayloadCipher cipher(1, KeyTextFor(kStandardKey));
    std::vector<uint8_t> body(31);
    std::memcpy(body.data(), kStandardKey.data(), 16);
    std::iota(body.begin() + 16, body.end(), 100);
    std::vector<uint8_t> out(31, 0);
    ASSERT_EQ(cipher.Encode(out.data(), body.data(), body.size()), 0);
    // These are the first and last bytes of the standard ciphertext, so the derived key reached
    // SM4 unchanged and the first block was encrypted on its own.
    EXPECT_EQ(out[0], 0x68);
    EXPECT_EQ(out[15], 0x46);
    EXPECT_TRUE(std::equal(out.begin() + 16, out.end(), body.begin() + 16));
}

TEST(PayloadCipher, SubstitutionIsAPermutationOfTheAlphabet) {
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string image;
    for (char c : alphabet)
        image += SubstituteKeyChar(c);
    // Must come before the sorts, which destroy the order that this compares. Once sorted, equal
    // strings mean that no character was lost or doubled.
    EXPECT_NE(image, alphabet);
    std::sort(image.begin(), image.end());
    std::sort(alphabet.begin(), alphabet.end());
    EXPECT_EQ(image, alphabet);
    // Padding maps to itself, so the substitution leaves it where the base64 decoder expects it.
    EXPECT_EQ(SubstituteKeyChar('='), '=');
}

TEST(PayloadCipher, UndecodableKeyTextGivesTheZeroKey) {
    // Starts as true so that the false below can only have been written by DeriveKey.
    bool decoded = true;
    EXPECT_EQ(DeriveKey("not base64!", &decoded), Block{});
    EXPECT_FALSE(decoded);
    EXPECT_EQ(DeriveKey("", &decoded), Block{});
}

TEST(PayloadCipher, TypesNoneAndInvalid) {
    std::vector<uint8_t> in(40, 7), out(40, 0);
    PayloadCipher none;
    EXPECT_EQ(none.Encode(out.data(), in.data(), in.size()), PayloadCipher::kNoCipher);
    EXPECT_EQ(none.Decode(out.data(), in.data(), in.size()), PayloadCipher::kNoCipher);
    // Without a cipher nothing is copied to the output, so a caller that gets kNoCipher has to go
    // on with its input.
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0));

    PayloadCipher invalid(7, "");
    EXPECT_EQ(invalid.Encode(out.data(), in.data(), in.size()), PayloadCipher::kFailed);
    EXPECT_EQ(invalid.Decode(out.data(), in.data(), in.size()), PayloadCipher::kFailed);
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0));
}

TEST(PayloadCipher, RoundTripInPlaceForEveryLength) {
    PayloadCipher cipher(1, KeyTextFor(kStandardKey));
    // Covers the empty body, bodies shorter than a block, exact multiples of 16, and up to four
    // blocks with a tail of 6 bytes.
    for (size_t length = 0; length <= 70; ++length) {
        std::vector<uint8_t> data(length);
        std::iota(data.begin(), data.end(), static_cast<uint8_t>(length));
        auto original = data;
        ASSERT_EQ(cipher.Encode(data.data(), data.data(), length), 0);
        // Below 16 bytes there is no whole block, so the data stays as it was and only the round
        // trip can be checked.
        if (length >= 16) {
            EXPECT_NE(data, original) << length;
        }
        ASSERT_EQ(cipher.Decode(data.data(), data.data(), length), 0);
        EXPECT_EQ(data, original) << length;
    }
}

TEST(PayloadCipher, ResetToTheSameChoiceKeepsTheCipher) {
    PayloadCipher cipher(1, "abcd");
    const BlockCipher* first = cipher.current();
    cipher.Reset(1, "abcd");
    // The pointer shows that an equal type and key text do not build a new cipher.
    EXPECT_EQ(cipher.current(), first);
    cipher.Reset(0, "");
    EXPECT_EQ(cipher.current(), nullptr);
}

}  // namespace
}  // namespace relaycast::nmr
