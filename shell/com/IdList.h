#pragma once
// Item id lists: how the shell names an item of a namespace. A list is a series of items, each a 16-bit
// little-endian size that counts itself followed by that many bytes less two of the namespace's own data,
// and ends with a size of 0. A list is absolute when it starts at the shell's top and relative when it
// starts at some folder; the bytes do not say which, the caller knows.
//
// An ItemIdList holds the items' bytes without the terminating zero size (the form change notices carry).
// Every list is checked when it is made from outside bytes: each size is at least 2 and no larger than
// the bytes that remain, and the items end exactly where the bytes end. So a list in hand is always
// well formed, and nothing that walks it reads past its bytes; what each item's data means is for its
// namespace to check.
//
// A value type: copies are clones. Threads: like a std::vector.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Com {

class ItemIdList {
 public:
  // The largest data an item can carry: its size field counts itself too.
  static constexpr std::size_t kMaximumItemData = 0xFFFF - 2;

  // The empty list: the top itself, or "this folder" as a relative list.
  ItemIdList() = default;

  // The list whose items are exactly `bytes` (no terminator); nothing when they are not a well-formed list.
  static std::optional<ItemIdList> FromBytes(std::span<const std::uint8_t> bytes);
  // A list of one item carrying `data`. Throws std::length_error beyond kMaximumItemData.
  static ItemIdList FromItemData(std::span<const std::uint8_t> data);
  // "idlist:" followed by the bytes in hex, as ToText writes it (digits of either case); nothing for any
  // other text or a malformed list.
  static std::optional<ItemIdList> FromText(std::string_view text);

  // "idlist:0a00..." : the bytes in lower-case hex, the form change notices are printed in.
  std::string ToText() const;
  // The items' bytes, without the terminating zero size.
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
  // The bytes with the terminating zero size, as a raw ITEMIDLIST.
  std::vector<std::uint8_t> TerminatedBytes() const;

  bool IsEmpty() const { return m_bytes.empty(); }
  std::size_t ItemCount() const { return m_offsets.size(); }
  // The data of item `index` (without its size field). `index` must be below ItemCount.
  std::span<const std::uint8_t> ItemData(std::size_t index) const;

  // The first `count` items (all of them when there are fewer).
  ItemIdList Head(std::size_t count) const;
  // The items after the first `count` (none when there are fewer).
  ItemIdList Tail(std::size_t count) const;
  // The last item alone; empty for the empty list.
  ItemIdList Last() const { return IsEmpty() ? ItemIdList() : Tail(ItemCount() - 1); }
  // Every item but the last; empty for the empty list.
  ItemIdList Parent() const { return IsEmpty() ? ItemIdList() : Head(ItemCount() - 1); }
  // Whether `prefix`'s items are the first items of this list.
  bool StartsWith(const ItemIdList& prefix) const;

  // This list followed by `other`'s items.
  ItemIdList operator+(const ItemIdList& other) const;
  friend bool operator==(const ItemIdList& a, const ItemIdList& b) { return a.m_bytes == b.m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::vector<std::size_t> m_offsets;  // where each item's size field starts
};

}  // namespace Com
