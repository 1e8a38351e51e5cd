/*
 * Implements global memory blocks on the C++ heap. Each handle points to a GlobalBlock, which owns
 * its bytes and a lock count; GlobalAlloc creates it and GlobalFree ends it. The copying helpers
 * build on GlobalAlloc, and the text helpers convert between wide strings and little-endian UTF-16
 * bytes.
 */
#include "shell/com/GlobalMemory.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "platform/TextCodec.h"

namespace Com {

// `bytes` stays null exactly when `size` is 0, so code that touches the bytes checks the size
// first.
struct GlobalBlock {
  std::size_t size = 0;
  std::atomic<int> locks{0};
  std::unique_ptr<std::uint8_t[]> bytes;
};

HGLOBAL GlobalAlloc(std::uint32_t, std::size_t size) {
  auto block = std::unique_ptr<GlobalBlock>(new (std::nothrow) GlobalBlock);
  if (!block) {
    return nullptr;
  }
  if (size > 0) {
    // The trailing parentheses zero the array.
    block->bytes.reset(new (std::nothrow) std::uint8_t[size]());
    if (!block->bytes) {
      return nullptr;
    }
  }
  block->size = size;
  return block.release();
}

void* GlobalLock(HGLOBAL block) {
  if (block == nullptr || block->size == 0) {
    return nullptr;
  }
  block->locks.fetch_add(1, std::memory_order_relaxed);
  return block->bytes.get();
}

bool GlobalUnlock(HGLOBAL block) {
  if (block == nullptr) {
    return false;
  }
  int locks = block->locks.load(std::memory_order_relaxed);
  // A failed exchange reloads `locks`, so the test runs again on the fresh count. Stopping at 0
  // keeps a surplus unlock from driving the count negative.
  while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1, std::memory_order_relaxed)) {
  }
  // `locks` holds the count before lowering: 2 answers true, 1 and 0 answer false.
  return locks > 1;
}

std::size_t GlobalSize(HGLOBAL block) { return block == nullptr ? 0 : block->size; }

HGLOBAL GlobalFree(HGLOBAL block) {
  // The lock count is not consulted, so pointers from GlobalLock end here too.
  delete block;
  return nullptr;
}

HGLOBAL GlobalFromBytes(const void* bytes, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block != nullptr && size > 0) {
    std::memcpy(block->bytes.get(), bytes, size);
  }
  return block;
}

std::vector<std::uint8_t> GlobalBytes(HGLOBAL block) {
  if (block == nullptr || block->size == 0) {
    return {};
  }
  return std::vector<std::uint8_t>(block->bytes.get(), block->bytes.get() + block->size);
}

HGLOBAL GlobalDuplicate(HGLOBAL block) {
  return block == nullptr ? nullptr : GlobalFromBytes(block->bytes.get(), block->size);
}

HGLOBAL GlobalFromText(const std::wstring& text) {
  const std::u16string units = Platform::EncodeUtf16(text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve((units.size() + 1) * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return GlobalFromBytes(bytes);
}

std::wstring GlobalText(HGLOBAL block) {
  std::u16string units;
  const std::size_t size = GlobalSize(block);
  // Needs two bytes per unit: a size of 5 reads at 0 and 2, then stops.
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    const char16_t unit = static_cast<char16_t>(block->bytes[at] | block->bytes[at + 1] << 8);
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  return Platform::DecodeUtf16(units);
}

}  // namespace Com
