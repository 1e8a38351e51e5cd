#include "shell/explorer/ClipboardBuffer.h"

#include <cstring>

#include "shell/com/Clipboard.h"
#include "shell/com/GlobalMemory.h"

namespace Explorer {

bool SetClipboardBuffer(const void* owner, const void* bytes, std::size_t size, Com::CLIPFORMAT format) {
  if (!Com::OpenClipboard(owner)) {
    return false;
  }
  Com::EmptyClipboard();
  Com::HGLOBAL block = Com::GlobalAlloc(Com::GMEM_MOVEABLE | Com::GMEM_ZEROINIT | Com::GMEM_DDESHARE, size);
  if (block == nullptr) {
    Com::CloseClipboard();
    return false;
  }
  if (size != 0) {
    std::memcpy(Com::GlobalLock(block), bytes, size);
    Com::GlobalUnlock(block);
  }
  // The clipboard owns the block once it took it; a block it refused is still ours to free.
  const bool taken = Com::SetClipboardData(format, block);
  if (!taken) {
    Com::GlobalFree(block);
  }
  Com::CloseClipboard();
  return taken;
}

}  // namespace Explorer
