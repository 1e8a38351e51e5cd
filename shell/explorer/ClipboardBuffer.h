#pragma once
// Puts one block of bytes on the clipboard in one format, replacing what was there (the copy-link command
// puts the link text there as CF_UNICODETEXT).

#include <cstddef>

#include "shell/com/DataTransfer.h"

namespace Explorer {

// True once the clipboard holds a copy of the `size` bytes at `bytes`; false when the clipboard cannot be
// opened, the memory cannot be had or the clipboard refuses the block (nothing is then left allocated).
// `owner` is the window that asks. Any thread.
bool SetClipboardBuffer(const void* owner, const void* bytes, std::size_t size, Com::CLIPFORMAT format);

}  // namespace Explorer
