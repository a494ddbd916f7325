#pragma once

#include "Models/credential_store.h"

namespace wendrel {

// The Secret Service through QtKeychain (Linux; Windows calls its Credential
// Manager directly). Service "Wendrel", key "obs_password".
// Blocks the calling (UI) thread until the store answers.
class KeychainCredentialStore : public CredentialStore {
public:
    std::optional<std::string> read_password() override;
    void write_password(const std::string& password) override;
    void delete_password() override;
};

}  // namespace wendrel
