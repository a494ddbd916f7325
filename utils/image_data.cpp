#include "utils/image_data.h"
