// Calls nothing: listing it is a stale entry.
#include "platform/Files.h"
