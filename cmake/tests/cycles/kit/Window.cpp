#include "kit/Window.h"
#include "kit/Desktop.h"
