#pragma once

#include "Models/credential_store.h"

#include <string>

namespace wendrel {

// The Windows Credential Manager: one generic credential of the current
// user, named "Wendrel/obs_password" (kCredentialService "/" kCredentialKey)
// and listed under Windows Credentials, holding the password as UTF-8 bytes.
// Persisted for this user on this machine, not roamed. Each call is one
// system call and returns when the store has answered; safe from any
// thread. Errors carry the system's error code, never the password.
class WindowsCredentialStore : public CredentialStore {
public:
    // The name of the credential; another name keeps tests apart from the
    // user's own entry.
    explicit WindowsCredentialStore(std::string target = default_target());

    static std::string default_target();

    std::optional<std::string> read_password() override;
    void write_password(const std::string& password) override;
    void delete_password() override;

private:
    std::wstring target_;
};

}  // namespace wendrel
