// Tests are not held to the library's layers.
#include "usertext/Text.h"
