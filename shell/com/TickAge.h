#pragma once
// The age of a GetTickCount stamp (platform/Clock.h). The count is 32 bits of milliseconds and wraps to 0
// after 49.7 days, so an age is the unsigned difference of two counts, right across the wrap; comparing
// two stamps by their order would make an entry from before the wrap look as if it came from the future.

#include "platform/Types.h"

namespace Com {

// Milliseconds from `stamp` to `now`, both GetTickCount values.
inline DWORD TickAge(DWORD stamp, DWORD now) { return now - stamp; }

// True when `stamp` is at least `lifetime` milliseconds old at `now`.
inline bool TickExpired(DWORD stamp, DWORD now, DWORD lifetime) { return TickAge(stamp, now) >= lifetime; }

}  // namespace Com
