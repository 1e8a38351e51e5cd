// Item id lists: made only from well-formed bytes, and cut, joined and written as text without ever
// reading past their bytes.

#include <gtest/gtest.h>

#include "shell/com/IdList.h"

namespace Com {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Refused bytes are recorded as a failure, but the test goes on with an empty list instead of
// reading an optional that holds nothing.
ItemIdList List(const Bytes& bytes) {
  const std::optional<ItemIdList> list = ItemIdList::FromBytes(bytes);
  EXPECT_TRUE(list.has_value());
  return list.value_or(ItemIdList());
}

TEST(ItemIdList, OnlyWellFormedBytesMakeAList) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
    std::size_t items;
  };
  // An item begins with a 16-bit size, low byte first, that counts its own two bytes: 03 00 01 is
  // one item with one byte of data. A size below 2 is therefore refused, and so is one that
  // reaches past the end.
  const Case cases[] = {
      {"nothing: the empty list", {}, true, 0},
      {"one item", {0x04, 0x00, 0xAA, 0xBB}, true, 1},
      {"an item of its size field alone", {0x02, 0x00}, true, 1},
      {"two items", {0x03, 0x00, 0x01, 0x05, 0x00, 0x02, 0x03, 0x04}, true, 2},
      {"a terminator inside", {0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x02}, false, 0},
      {"a size of 1", {0x01, 0x00, 0x01}, false, 0},
      {"a size past the end", {0x05, 0x00, 0x01, 0x02}, false, 0},
      {"the largest size with few bytes", {0xFF, 0xFF, 0x01}, false, 0},
      {"half a size field at the end", {0x03, 0x00, 0x01, 0x04}, false, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ItemIdList> list = ItemIdList::FromBytes(c.bytes);
    EXPECT_EQ(list.has_value(), c.accepted) << c.what;
    if (list) {
      EXPECT_EQ(list->ItemCount(), c.items) << c.what;
      // An accepted list keeps its bytes unchanged, with no terminator added.
      EXPECT_EQ(list->Bytes(), c.bytes) << c.what;
    }
  }
}

TEST(ItemIdList, ItemsAreCutAndJoinedAtTheirBoundaries) {
  const ItemIdList a = ItemIdList::FromItemData(Bytes{0x0A});
  const ItemIdList b = ItemIdList::FromItemData(Bytes{0x0B, 0x0B});
  const ItemIdList c = ItemIdList::FromItemData(Bytes{});
  const ItemIdList abc = a + b + c;
  // The sizes are the data lengths plus 2: one byte gives 03 00, two give 04 00, and the item
  // without data is just 02 00.
  EXPECT_EQ(abc.Bytes(), (Bytes{0x03, 0x00, 0x0A, 0x04, 0x00, 0x0B, 0x0B, 0x02, 0x00}));
  // Only this form ends with the zero size field that closes a list in memory.
  EXPECT_EQ(abc.TerminatedBytes(), (Bytes{0x03, 0x00, 0x0A, 0x04, 0x00, 0x0B, 0x0B, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(abc.ItemCount(), 3u);
  EXPECT_EQ(Bytes(abc.ItemData(1).begin(), abc.ItemData(1).end()), (Bytes{0x0B, 0x0B}));
  EXPECT_TRUE(abc.ItemData(2).empty());

  EXPECT_EQ(abc.Head(2), a + b);
  EXPECT_EQ(abc.Tail(1), b + c);
  EXPECT_EQ(abc.Parent(), a + b);
  EXPECT_EQ(abc.Last(), c);
  // A count beyond the three items gives the whole list.
  EXPECT_EQ(abc.Head(7), abc);
  EXPECT_TRUE(abc.Tail(3).IsEmpty());
  EXPECT_TRUE(ItemIdList().Parent().IsEmpty());
  EXPECT_TRUE(ItemIdList().Last().IsEmpty());
  EXPECT_TRUE(abc.StartsWith(a + b));
  EXPECT_TRUE(abc.StartsWith(ItemIdList()));
  // Only a match from the first item on counts, so b in the middle of abc is no beginning of it.
  EXPECT_FALSE(abc.StartsWith(b));
  EXPECT_FALSE((a + b).StartsWith(abc));

  // What was cut is a list of its own, whole.
  EXPECT_EQ(ItemIdList::FromBytes(abc.Tail(1).Bytes()), abc.Tail(1));
  EXPECT_EQ((abc.Tail(1) + abc.Head(1)).Bytes(), (Bytes{0x04, 0x00, 0x0B, 0x0B, 0x02, 0x00, 0x03, 0x00, 0x0A}));
}

TEST(ItemIdList, AnItemHoldsAtMost65533BytesOfData) {
  // The size field has 16 bits: 65533 + 2 = 65535 still fits, while 65534 + 2 = 65536 does not.
  EXPECT_EQ(ItemIdList::FromItemData(Bytes(65533, 0x11)).Bytes().size(), 65535u);
  EXPECT_THROW(ItemIdList::FromItemData(Bytes(65534, 0x11)), std::length_error);
}

TEST(ItemIdList, TheTextFormIsReadBackAndAnythingElseIsRefused) {
  const ItemIdList list = List({0x04, 0x00, 0xAB, 0xCD, 0x03, 0x00, 0x7F});
  EXPECT_EQ(list.ToText(), "idlist:0400abcd03007f");
  EXPECT_EQ(ItemIdList::FromText("idlist:0400ABCD03007F"), list);
  EXPECT_EQ(ItemIdList::FromText("idlist:"), ItemIdList());
  // Refused in turn: no prefix, half a byte, digits that are not hex, a size of 5 over 4 bytes,
  // and a prefix in upper case. The hex digits themselves may be in either case.
  for (const char* text : {"0400abcd", "idlist:0400abc", "idlist:0400abzz", "idlist:0500abcd", "IDLIST:0300aa"}) {
    EXPECT_FALSE(ItemIdList::FromText(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace Com
