/*
 * Keeps one password as a generic credential in the Windows Credential Manager. The constructor
 * converts the target name to UTF-16 once, and reading, writing and deleting all look the entry up
 * by that name and type. A missing entry is a normal outcome, while other Windows errors become
 * CredentialStoreError with the step and code.
 */
#include "infrastructure/credentials/windows_credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <memory>

namespace wendrel {

namespace {

// Converts in two calls, the first only measuring: the two bytes of "é" give length 1. Empty text
// returns early because MultiByteToWideChar fails on a zero length.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) throw CredentialStoreError("the credential's name is not UTF-8");
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                        length);
    return out;
}

[[noreturn]] void fail(const char* step, DWORD code) {
    throw CredentialStoreError(std::string("the Windows Credential Manager refused to ") + step + " (error " +
                               std::to_string(code) + ")");
}

// The most bytes a generic credential's secret may hold since Windows 7;
// MinGW-w64's header still has the older 512.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

struct CredentialFree {
    void operator()(PCREDENTIALW credential) const { CredFree(credential); }
};

}  // namespace

WindowsCredentialStore::WindowsCredentialStore(std::string target) : target_(wide(target)) {}

std::string WindowsCredentialStore::default_target() {
    return std::string(kCredentialService) + "/" + kCredentialKey;
}

std::optional<std::string> WindowsCredentialStore::read_password() {
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        // Taken at once, since a later API call may overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND) return std::nullopt;
        fail("read the OBS password", code);
    }
    const std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
    const auto* blob = reinterpret_cast<const char*>(credential->CredentialBlob);
    // The blob has a size and no promised terminator, so the length must come from the size field.
    // An empty secret gives an empty string, not nullopt.
    return std::string(blob, blob + credential->CredentialBlobSize);
}

void WindowsCredentialStore::write_password(const std::string& password) {
    // Counts bytes, not characters: 2560 pass, 2561 throw before anything is stored.
    if (password.size() > kMaxSecretBytes)
        throw CredentialStoreError("the OBS password is too long for the Windows Credential Manager");
    std::string blob = password;  // CredWriteW takes a non-const buffer
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // The entry outlasts the logon session but stays on this computer.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    std::wstring user = L"obs";
    credential.UserName = user.data();
    if (!CredWriteW(&credential, 0)) fail("store the OBS password", GetLastError());
}

void WindowsCredentialStore::delete_password() {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        // Deleting an absent entry succeeds, so the call can be repeated.
        if (code != ERROR_NOT_FOUND) fail("delete the OBS password", code);
    }
}

}  // namespace wendrel
