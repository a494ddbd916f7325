#include "Models/settings_file.h"
