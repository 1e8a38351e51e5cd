// An include of a folder that no library is built from.
#include <string>
#include "loose/Thing.h"
#include "not/in/the/tree.h"
