#pragma once

// The password store of the platform the program runs on: the Secret Service
// (through QtKeychain) on Linux, the Credential Manager on Windows. Both keep
// one entry, service "Wendrel" and key "obs_password".

#ifdef _WIN32
#include "infrastructure/credentials/windows_credential_store.h"
#else
#include "shell/keychain_credential_store.h"
#endif

namespace wendrel {

#ifdef _WIN32
using PlatformCredentialStore = WindowsCredentialStore;
#else
using PlatformCredentialStore = KeychainCredentialStore;
#endif

}  // namespace wendrel
