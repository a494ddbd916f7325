#include "Models/credential_store.h"
