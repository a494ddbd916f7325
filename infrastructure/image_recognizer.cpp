#include "infrastructure/image_recognizer.h"
