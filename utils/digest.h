#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace wendrel {

// SHA-256 and Base64 from the system's own cryptography: OpenSSL's libcrypto
// on Linux, CNG (bcrypt) and CryptoAPI (crypt32) on Windows. Both are pure
// functions of their input and safe from any thread.

using Sha256Digest = std::array<unsigned char, 32>;

// Throws std::runtime_error when the system offers no SHA-256 (never on a
// working system).
Sha256Digest sha256(std::string_view bytes);

// Standard Base64 (RFC 4648, section 4): "+" and "/", "=" padding, no line
// breaks.
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace wendrel
