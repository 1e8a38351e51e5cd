#pragma once
// A circle of three through includes relative to the file: Queue, Timer, Clock.
#include "Timer.h"
struct Queue {};
