#include "Timer.h"
#include "kit/Clock.h"
