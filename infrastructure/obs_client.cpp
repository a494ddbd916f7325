#include "infrastructure/obs_client.h"
