#include "ui/keychain_credential_store.h"
