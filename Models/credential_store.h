#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace wendrel {

// The desktop's credential store, reduced to the one entry the program keeps:
// the OBS password (service "Wendrel", key "obs_password").
inline constexpr const char* kCredentialService = "Wendrel";
inline constexpr const char* kCredentialKey = "obs_password";

// Thrown when the store can't be reached, read or written. The message never
// holds the password.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored password, or no value when the store holds no entry.
    virtual std::optional<std::string> read_password() = 0;
    // Stores the password, replacing an earlier one.
    virtual void write_password(const std::string& password) = 0;
    // Removes the entry; a missing entry is fine.
    virtual void delete_password() = 0;
};

}  // namespace wendrel
