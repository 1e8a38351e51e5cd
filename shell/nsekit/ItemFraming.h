#pragma once
// The kit's frame around a node's bytes inside one item id: the signature "NSEK", the CRC-32 of the node's
// bytes (4 bytes, little-endian), then the bytes the node wrote. A folder rebuilds a child only from an
// item whose frame is whole and whose bytes match their CRC: an item of another namespace, or one
// damaged on its way through files and other programs, is refused before any node reads it.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "shell/com/IdList.h"

namespace NSEKit {

// The item id that carries `nodeBytes`. Throws std::length_error when they do not fit into one item.
Com::ItemIdList FrameItem(std::span<const std::uint8_t> nodeBytes);
// The node's bytes inside an item's data (Com::ItemIdList::ItemData); nothing for a foreign or damaged
// item. The span points into `itemData`.
std::optional<std::span<const std::uint8_t>> UnframeItem(std::span<const std::uint8_t> itemData);

// A folder's last frames found whole. The shell asks about one item several times in a row (its name, then
// its attributes; an order check looks at each item beside both neighbours), and each time the folder
// rebuilds the item from its id: an item whose bytes equal, byte for byte, those of a frame found whole
// just before is not summed again. Any thread may call it.
class CheckedFrames {
 public:
  // What UnframeItem gives for `itemData`.
  std::optional<std::span<const std::uint8_t>> Unframe(std::span<const std::uint8_t> itemData);

 private:
  std::mutex m_lock;
  // Guarded by m_lock: the data of the last items found whole (empty: none yet), the oldest at m_next.
  std::array<std::vector<std::uint8_t>, 2> m_frames;
  std::size_t m_next = 0;
};

}  // namespace NSEKit
