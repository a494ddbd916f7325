#include "Models/config_model.h"
