#include "Text.h"
#include "ipc/records/Record.h"
