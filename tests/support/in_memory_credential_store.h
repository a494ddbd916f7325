#pragma once

#include "Models/credential_store.h"

#include <optional>
#include <string>

namespace wendrel::testing {

// A credential store in memory. Failures can be switched on to exercise the
// error paths (CredentialStoreError, as a desktop store gives them).
class InMemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> read_password() override;
    void write_password(const std::string& password) override;
    void delete_password() override;

    std::optional<std::string> entry;
    bool fail_reads = false;
    bool fail_writes = false;
};

}  // namespace wendrel::testing
