#include "utils/file_ops.h"
