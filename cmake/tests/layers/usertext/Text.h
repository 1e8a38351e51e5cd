#pragma once
// Through ipc, usertext reaches common too.
#include "common/Base.h"
#include "ipc/Pipe.h"
