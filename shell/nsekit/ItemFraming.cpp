/*
 * Packs a node's bytes into an item id and gets them back out of one. FrameItem and UnframeItem
 * are mirror images, so the signature, the byte order of the checksum and the frame's size must
 * change in both together. CheckedFrames puts a cache of two entries in front of UnframeItem to
 * save repeated checksums.
 */
#include "shell/nsekit/ItemFraming.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace NSEKit {

namespace {

constexpr std::array<std::uint8_t, 4> kSignature{'N', 'S', 'E', 'K'};
constexpr std::size_t kFrameSize = kSignature.size() + 4;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // zlib takes the length as uInt: a node's bytes are below 64 KiB, so one call covers them.
  return static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

Com::ItemIdList FrameItem(std::span<const std::uint8_t> nodeBytes) {
  // The 8 bytes of the frame count against the item's limit too, so a node has that much less to
  // fill.
  if (nodeBytes.size() > Com::ItemIdList::kMaximumItemData - kFrameSize) {
    throw std::length_error("a node's bytes do not fit into an item id");
  }
  std::vector<std::uint8_t> data(kSignature.begin(), kSignature.end());
  const std::uint32_t crc = Crc32(nodeBytes);
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: a checksum of 0x12345678 is stored as 78 56 34 12.
    data.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  }
  data.insert(data.end(), nodeBytes.begin(), nodeBytes.end());
  return Com::ItemIdList::FromItemData(data);
}

std::optional<std::span<const std::uint8_t>> UnframeItem(std::span<const std::uint8_t> itemData) {
  // The size test must come first, since std::equal reads four bytes of itemData without checking
  // its end.
  if (itemData.size() < kFrameSize || !std::equal(kSignature.begin(), kSignature.end(), itemData.begin())) {
    return std::nullopt;
  }
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    crc |= static_cast<std::uint32_t>(itemData[kSignature.size() + i]) << (8 * i);
  }
  const auto nodeBytes = itemData.subspan(kFrameSize);
  if (Crc32(nodeBytes) != crc) {
    return std::nullopt;
  }
  return nodeBytes;
}

std::optional<std::span<const std::uint8_t>> CheckedFrames::Unframe(std::span<const std::uint8_t> itemData) {
  {
    std::lock_guard lock(m_lock);
    for (const std::vector<std::uint8_t>& frame : m_frames) {
      // An unused slot is skipped: it would equal empty input, and taking subspan(8) of that is
      // undefined.
      if (!frame.empty() && std::ranges::equal(frame, itemData)) {
        return itemData.subspan(kFrameSize);
      }
    }
  }
  const auto nodeBytes = UnframeItem(itemData);
  if (nodeBytes) {
    // The checksum ran without the lock, so two threads may store the same frame twice; that only
    // costs a slot.
    std::lock_guard lock(m_lock);
    m_frames[m_next].assign(itemData.begin(), itemData.end());
    m_next = (m_next + 1) % m_frames.size();
  }
  return nodeBytes;
}

}  // namespace NSEKit
