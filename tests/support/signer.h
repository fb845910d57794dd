// An Ed25519 key pair made for a test, and detached signatures with it.
#pragma once

#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace quentava::test {

class Signer {
  public:
    Signer();
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    std::string PublicPem() const;
    // The 64 raw bytes of the signature.
    std::string Sign(const std::string& content) const;

  private:
    EVP_PKEY* key_ = nullptr;
};

}  // namespace quentava::test
