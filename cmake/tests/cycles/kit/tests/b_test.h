#pragma once
#include "kit/tests/a_test.h"
