/*
 * Builds, cuts and joins item id lists over one flat byte vector. A second vector records where
 * each item starts, so items are reached by index without walking the sizes again. FromBytes does
 * the checking for outside bytes, and FromText ends there too; the other operations start from
 * valid lists and must keep both vectors in step.
 */
#include "shell/com/IdList.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace Com {

namespace {

// Reads a little-endian size, 0A 00 giving 10. The caller makes sure that two bytes remain at
// `at`.
std::size_t SizeAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | static_cast<std::size_t>(bytes[at + 1]) << 8;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kTextPrefix = "idlist:";

}  // namespace

// Walks from size field to size field: 04 00 AA BB 02 00 gives offsets 0 and 4, the second item
// carrying no data. Empty input gives the empty list.
std::optional<ItemIdList> ItemIdList::FromBytes(std::span<const std::uint8_t> bytes) {
  ItemIdList list;
  list.m_bytes.assign(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) {
      return std::nullopt;  // half a size field
    }
    const std::size_t size = SizeAt(list.m_bytes, at);
    // The lower bound also keeps the walk moving, as a size of 0 would never advance `at`.
    if (size < 2 || size > bytes.size() - at) {
      return std::nullopt;  // a terminator inside, a size that cannot hold itself, or one past the end
    }
    list.m_offsets.push_back(at);
    at += size;
  }
  return list;
}

ItemIdList ItemIdList::FromItemData(std::span<const std::uint8_t> data) {
  if (data.size() > kMaximumItemData) {
    throw std::length_error("an item id holds at most 65533 bytes");
  }
  // At the largest data, 65533 + 2 is 65535, which still fits the 16-bit field.
  const std::size_t size = data.size() + 2;
  ItemIdList list;
  // Sized once and filled in place: GCC 12 at -O3 takes an insert behind the size field's push_backs for a read
  // out of bounds.
  list.m_bytes.resize(size);
  list.m_bytes[0] = static_cast<std::uint8_t>(size & 0xFF);
  list.m_bytes[1] = static_cast<std::uint8_t>(size >> 8);
  std::copy(data.begin(), data.end(), list.m_bytes.begin() + 2);
  list.m_offsets.push_back(0);
  return list;
}

std::optional<ItemIdList> ItemIdList::FromText(std::string_view text) {
  if (text.substr(0, kTextPrefix.size()) != kTextPrefix) {
    return std::nullopt;
  }
  text.remove_prefix(kTextPrefix.size());
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  // Valid hex can still spell a malformed list, so FromBytes decides. The prefix alone gives the
  // empty list.
  return FromBytes(bytes);
}

std::string ItemIdList::ToText() const {
  std::string text(kTextPrefix);
  char hex[3];
  for (std::uint8_t byte : m_bytes) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

std::vector<std::uint8_t> ItemIdList::TerminatedBytes() const {
  std::vector<std::uint8_t> bytes = m_bytes;
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Throws std::out_of_range for an index past the end. The span points into this list's bytes, so
// it must not outlive or survive a change of the list.
std::span<const std::uint8_t> ItemIdList::ItemData(std::size_t index) const {
  const std::size_t at = m_offsets.at(index);
  return std::span<const std::uint8_t>(m_bytes).subspan(at + 2, SizeAt(m_bytes, at) - 2);
}

ItemIdList ItemIdList::Head(std::size_t count) const {
  // Equality belongs here too, since m_offsets[count] below exists only for a smaller count.
  if (count >= ItemCount()) {
    return *this;
  }
  ItemIdList head;
  // The start of item `count` is where the head's bytes end.
  head.m_bytes.assign(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offsets[count]));
  head.m_offsets.assign(m_offsets.begin(), m_offsets.begin() + static_cast<std::ptrdiff_t>(count));
  return head;
}

ItemIdList ItemIdList::Tail(std::size_t count) const {
  if (count >= ItemCount()) {
    return ItemIdList();
  }
  const std::size_t start = m_offsets[count];
  ItemIdList tail;
  tail.m_bytes.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(start), m_bytes.end());
  for (std::size_t i = count; i < m_offsets.size(); ++i) {
    // Offsets are rebased to the new front: with offsets 0, 4 and 10, Tail(1) holds 0 and 6.
    tail.m_offsets.push_back(m_offsets[i] - start);
  }
  return tail;
}

bool ItemIdList::StartsWith(const ItemIdList& prefix) const {
  if (prefix.ItemCount() > ItemCount()) {
    return false;
  }
  // Comparing bytes is enough because the sizes are among them. An empty prefix matches every
  // list.
  return Head(prefix.ItemCount()) == prefix;
}

ItemIdList ItemIdList::operator+(const ItemIdList& other) const {
  // Works on a copy, so adding a list to itself does not read from the vector being grown.
  ItemIdList joined = *this;
  const std::size_t start = m_bytes.size();
  joined.m_bytes.insert(joined.m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
  for (std::size_t offset : other.m_offsets) {
    // Shifted by the length of this list's bytes, where the other's first item now begins.
    joined.m_offsets.push_back(start + offset);
  }
  return joined;
}

}  // namespace Com
