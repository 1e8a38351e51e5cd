#include "kit/Clock.h"
#include "Queue.h"
