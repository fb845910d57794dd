// Whether a downloaded package comes from us: a detached Ed25519 signature over the package's
// bytes, checked against the public key the application trusts.
#pragma once

#include <filesystem>
#include <string>

namespace quentava {

// The trusted key as configured: a PEM public key, or the name of a file holding one. Empty: no
// key, and no package is accepted.
std::string TrustedPackageKey();

// True only when `signature` (64 raw bytes, or their base64 text) is a valid signature of the
// file's content under `public_key` (as TrustedPackageKey gives it).
bool VerifyPackage(const std::filesystem::path& package, const std::filesystem::path& signature,
                   const std::string& public_key, std::string& error);

}  // namespace quentava
