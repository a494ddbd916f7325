#include "Models/coordinate_loader.h"
