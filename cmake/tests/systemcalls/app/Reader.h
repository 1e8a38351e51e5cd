#pragma once
// Planted: a header counts as much as a source, with spaces in the directive.
// clang-format off
#  include <poll.h>
// clang-format on
#include <cstdio>
