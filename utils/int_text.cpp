#include "utils/int_text.h"
