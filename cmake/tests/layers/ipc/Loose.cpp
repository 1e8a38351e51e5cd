// An include of a folder that no library is built from.
#include "loose/Thing.h"
#include <string>
#include "not/in/the/tree.h"
