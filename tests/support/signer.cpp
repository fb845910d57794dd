/*
 * Generates a fresh Ed25519 key with OpenSSL, exports its public half as PEM and signs strings
 * with the private half. The key belongs to the object from construction to destruction.
 */
#include "tests/support/signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace quentava::test {

Signer::Signer() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
}

Signer::~Signer() {
    EVP_PKEY_free(key_);
}

std::string Signer::PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    // data points into memory the BIO owns, so the string must copy it before BIO_free.
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(size));
    BIO_free(bio);
    return pem;
}

std::string Signer::Sign(const std::string& content) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    std::string signature(64, '\0');
    size_t size = signature.size();
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(content.data()), content.size());
    EVP_MD_CTX_free(context);
    return signature;
}

}  // namespace quentava::test
