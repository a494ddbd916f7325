#include "utils/json_text.h"
