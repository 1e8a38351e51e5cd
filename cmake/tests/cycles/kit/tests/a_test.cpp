// Tests take no part: this one and its partner include each other.
#include "kit/tests/b_test.h"
