#pragma once
// Windows-shaped integer types used by the code that talks to the platform stand-ins.

#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;
