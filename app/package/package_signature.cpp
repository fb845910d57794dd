/*
 * Checks a package against a detached Ed25519 signature with OpenSSL. VerifyPackage loads the key,
 * reads both files whole, brings the signature to 64 raw bytes and verifies it over the package's
 * bytes. Each failure sets an error text and returns false, so true comes only from a completed
 * verification.
 */
#include "app/package/package_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "common/atomic_file.h"
#include "common/c_handle.h"

#ifndef QUENTAVA_DEFAULT_UPDATE_PUBLIC_KEY
#define QUENTAVA_DEFAULT_UPDATE_PUBLIC_KEY ""
#endif

namespace quentava {
namespace {

using BioPtr = CHandle<BIO, BIO_free>;
using KeyPtr = CHandle<EVP_PKEY, EVP_PKEY_free>;
using DigestPtr = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

KeyPtr ReadPublicKey(const std::string& configured) {
    std::string pem = configured;
    // Text holding a PEM header is taken as the key itself; anything else is taken as a file name
    // and read.
    if (pem.find("-----BEGIN") == std::string::npos) {
        auto text = ReadWholeFile(configured);
        if (!text) return nullptr;
        pem = std::move(*text);
    }
    // The memory BIO reads from `pem` without copying it, so `pem` must stay alive and unchanged
    // until the key is parsed.
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) return nullptr;
    KeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other key types, such as RSA; these are refused here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

std::string Trimmed(std::string text) {
    // The cast matters: isspace is undefined for negative values, which a plain char can hold.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

std::string SignatureBytes(const std::string& stored) {
    // Raw bytes are recognized before trimming, because a raw signature may begin or end with a
    // byte that counts as white space.
    if (stored.size() == 64) return stored;
    std::string text = Trimmed(stored);
    // Base64 writes 64 bytes as 22 groups of 4 characters, which is 88. Decoding yields 22 * 3 =
    // 66 bytes, of which the last 2 come from the padding.
    if (text.size() != 88) return {};
    std::vector<unsigned char> decoded(66);
    int size = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               int(text.size()));
    // Two padding characters decode as two extra zero bytes.
    if (size != 66 || text.substr(86) != "==") return {};
    return std::string(reinterpret_cast<char*>(decoded.data()), 64);
}

}  // namespace

std::string TrustedPackageKey() {
    // A variable that is set but empty counts as unset.
    if (const char* key = std::getenv("QUENTAVA_UPDATE_PUBLIC_KEY"); key != nullptr && *key) {
        return key;
    }
    return QUENTAVA_DEFAULT_UPDATE_PUBLIC_KEY;
}

bool VerifyPackage(const std::filesystem::path& package, const std::filesystem::path& signature,
                   const std::string& public_key, std::string& error) {
    if (public_key.empty()) {
        error = "no update key is configured";
        return false;
    }
    KeyPtr key = ReadPublicKey(public_key);
    if (!key) {
        error = "the update key is not an Ed25519 public key";
        return false;
    }
    auto content = ReadWholeFile(package);
    auto stored = ReadWholeFile(signature);
    if (!content || !stored) {
        error = "package or signature unreadable";
        return false;
    }
    std::string bytes = SignatureBytes(*stored);
    DigestPtr context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null digest argument, and needs the whole
    // message in one call. Success is exactly 1; OpenSSL can also return negative values, which a
    // plain truth test would accept.
    bool valid =
        !bytes.empty() && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), reinterpret_cast<const unsigned char*>(content->data()),
                         content->size()) == 1;
    if (!valid) error = "the package signature does not match";
    return valid;
}

}  // namespace quentava
