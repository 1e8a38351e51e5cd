/*
 * Reaches down to common only; the upward include sits in Pipe.cpp, not in this header.
 */
#pragma once
#include "common/Base.h"
struct Pipe : Base {};
