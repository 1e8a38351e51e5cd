// The planted include: a lower library reaching up to one above it.
#include "ipc/Pipe.h"
#include "usertext/Text.h"
