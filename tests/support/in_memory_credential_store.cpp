/*
 * Keeps one optional password in a public field; a switched-on failure throws before that field is
 * read or changed.
 */
#include "support/in_memory_credential_store.h"

namespace wendrel::testing {

std::optional<std::string> InMemoryCredentialStore::read_password() {
    if (fail_reads) throw CredentialStoreError("reading was refused");
    return entry;
}

void InMemoryCredentialStore::write_password(const std::string& password) {
    if (fail_writes) throw CredentialStoreError("writing was refused");
    entry = password;
}

// Shares fail_writes with writing; deleting when nothing is stored succeeds.
void InMemoryCredentialStore::delete_password() {
    if (fail_writes) throw CredentialStoreError("writing was refused");
    entry.reset();
}

}  // namespace wendrel::testing
