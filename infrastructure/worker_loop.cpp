#include "infrastructure/worker_loop.h"
