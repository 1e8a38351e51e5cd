#pragma once
// Global memory blocks: the HGLOBAL that data objects and the clipboard pass around.
//
// A block is a size and its bytes. GlobalLock gives the bytes (and counts the lock), GlobalUnlock takes the
// count back; the bytes never move, the lock count only tells whether someone still reads them. A block of
// size 0 cannot be locked (GlobalLock answers null), as a discarded block of the shell cannot. Whoever holds
// the handle frees it once with GlobalFree; a block handed to the clipboard or into a medium belongs to its
// new holder.
//
// Blocks cross library boundaries (each library has its own copy of this code): a block is plain memory of
// one layout, so any copy may read or free it.
//
// Threads: a block is used by one thread at a time; different blocks are independent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/com/Hresult.h"

namespace Com {

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;

inline constexpr std::uint32_t GMEM_FIXED = 0x0000;
inline constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;
inline constexpr std::uint32_t GMEM_DDESHARE = 0x2000;
inline constexpr std::uint32_t GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of `size` bytes, zero-filled whatever the flags say (memory is never handed out with old
// contents); null when it cannot be allocated.
HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t size);
// The block's bytes, its lock count raised; null for a null handle or a block of size 0.
void* GlobalLock(HGLOBAL block);
// Lowers the lock count; true while the block stays locked.
bool GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 for a null handle.
std::size_t GlobalSize(HGLOBAL block);
// Frees the block; null returns null, as the shell's does on success.
HGLOBAL GlobalFree(HGLOBAL block);

// Conveniences over the calls above.
// A block holding `bytes` (null when it cannot be allocated).
HGLOBAL GlobalFromBytes(const void* bytes, std::size_t size);
inline HGLOBAL GlobalFromBytes(const std::vector<std::uint8_t>& bytes) {
  return GlobalFromBytes(bytes.data(), bytes.size());
}
// A copy of the block's bytes; empty for a null or empty block.
std::vector<std::uint8_t> GlobalBytes(HGLOBAL block);
// A copy of a block: the same bytes in a new block. Null for null.
HGLOBAL GlobalDuplicate(HGLOBAL block);

// Text in a block as the shell keeps it: UTF-16LE units with a terminating zero unit.
HGLOBAL GlobalFromText(const std::wstring& text);
// The text of a block up to its first zero unit (or its end); a trailing odd byte is ignored.
std::wstring GlobalText(HGLOBAL block);

// Owns a block and frees it on destruction.
class GlobalHolder {
 public:
  GlobalHolder() = default;
  explicit GlobalHolder(HGLOBAL block) : m_block(block) {}
  ~GlobalHolder() { GlobalFree(m_block); }
  GlobalHolder(GlobalHolder&& other) noexcept : m_block(other.Release()) {}
  GlobalHolder& operator=(GlobalHolder&& other) noexcept {
    if (this != &other) {
      GlobalFree(m_block);
      m_block = other.Release();
    }
    return *this;
  }

  HGLOBAL Get() const { return m_block; }
  HGLOBAL Release() {
    HGLOBAL block = m_block;
    m_block = nullptr;
    return block;
  }

 private:
  HGLOBAL m_block = nullptr;
};

}  // namespace Com
