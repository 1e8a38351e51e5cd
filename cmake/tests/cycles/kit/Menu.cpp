#include "kit/Menu.h"
#include "kit/Desktop.h"
