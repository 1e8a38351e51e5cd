#pragma once
// The kit's frame around a node's bytes inside one item id: the signature "NSEK", the CRC-32 of the node's
// bytes (4 bytes, little-endian), then the bytes the node wrote. A folder rebuilds a child only from an
// item whose frame is whole and whose bytes match their CRC: an item of another namespace, or one
// damaged on its way through files and other programs, is refused before any node reads it.

#include <cstdint>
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

}  // namespace NSEKit
