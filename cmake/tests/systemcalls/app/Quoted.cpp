// Planted: a system header in quotes, found on the system's path.
#include "sys/mman.h"
