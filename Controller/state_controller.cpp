#include "Controller/state_controller.h"
