#pragma once
// A header-only folder belongs to the library whose folder holds it.
#include "common/Base.h"
struct Record {};
