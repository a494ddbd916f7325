#include "utils/digest.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace wendrel {

#ifdef _WIN32

namespace {

// CNG's ready-made SHA-256 provider (Windows 10 and later). MinGW-w64's
// headers do not declare the pseudo-handle, whose value is fixed by the
// Windows API.
const BCRYPT_ALG_HANDLE kSha256Algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(static_cast<ULONG_PTR>(0x41));

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    // BCryptHash takes a ULONG length: a larger input is refused rather
    // than hashed in part.
    if (bytes.size() > 0xFFFFFFFFu) throw std::runtime_error("SHA-256: input too large");
    const NTSTATUS status = BCryptHash(kSha256Algorithm, nullptr, 0,
                                       reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                       static_cast<ULONG>(bytes.size()), digest.data(),
                                       static_cast<ULONG>(digest.size()));
    if (status < 0) throw std::runtime_error("SHA-256 is not available (BCryptHash failed)");
    return digest;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > 0xBFFFFFFFu) throw std::runtime_error("Base64: input too large");
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &length))
        throw std::runtime_error("Base64: CryptBinaryToStringA failed");
    std::string out(length, '\0');  // the length asked for counts the terminating NUL
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, out.data(), &length))
        throw std::runtime_error("Base64: CryptBinaryToStringA failed");
    out.resize(length);  // the second call gives the length without the NUL
    return out;
}

#else

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
    if (bytes.size() > 0x5FFFFFFFu) throw std::runtime_error("Base64: input too large");
    // EVP_EncodeBlock writes whole groups of four and a terminating NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

#endif

}  // namespace wendrel
