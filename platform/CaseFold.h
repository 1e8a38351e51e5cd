#pragma once
// Case-insensitive comparison of names, the same on every machine: the file system and the service
// compare names without regard to case, so the program's path-keyed containers must as well, whatever
// locale the process runs in.

#include <cstddef>

namespace Platform {

// The simple (one character to one character) upper-case form of a Unicode character, as the C.UTF-8
// locale defines it; characters without one are returned unchanged. Thread-safe.
wchar_t FoldCase(wchar_t c);

// The lower-case form of a character that agrees with FoldCase: two characters have the same LowerCase
// exactly when they have the same FoldCase. It is the lower case of the folded character, or the folded
// character itself where lowering it would join another fold (Turkish dotted I, Kelvin and Ohm signs,
// capital sharp s, ...). Thread-safe.
wchar_t LowerCase(wchar_t c);

// Compares two character runs by their folded characters, then by length: < 0, 0 or > 0. A strict weak
// order whose equality is "equal length and equal folded characters".
int CompareNoCase(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength);

}  // namespace Platform
