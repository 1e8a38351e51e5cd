// Children rebuilt from their ids: each kind by its own deserializer, and nothing from bytes that are not
// the kit's, were damaged, or cannot be read back whole.

#include <gtest/gtest.h>

#include "shell/nsekit/ItemFraming.h"
#include "shell/nsekit/tests/KitFixture.h"

namespace NSEKitTest {
namespace {

using Com::ItemIdList;

// Feeds hand-made item ids to the root folder and checks which bytes become a child again. Framed
// writes fields through an ArchiveWriter and puts the kit's frame around them, and Rebuilt hands
// the first item's data to the root's RebuildChild. So a test can spoil either the fields inside
// an intact frame or the framed bytes themselves. The last test leaves ids aside and uses folders
// whose name resolution answers themselves or the folder above, where parsing has to fail.
class RebuildTest : public KitFixture {
 protected:
  // An item id holding `write`'s bytes in the kit's frame.
  static ItemIdList Framed(const std::function<void(NSEKit::ArchiveWriter&)>& write) {
    NSEKit::ArchiveWriter archive;
    write(archive);
    return NSEKit::FrameItem(archive.Bytes());
  }
  NSEKit::ItemRef Rebuilt(const ItemIdList& id) { return m_root->RebuildChild(id.ItemData(0)); }
};

TEST_F(RebuildTest, EachKindIsRebuiltByItsOwnDeserializer) {
  // The fields go in the order in which the node reads them back: version, kind, then the folder's
  // path.
  const NSEKit::ItemRef folder = Rebuilt(Framed([](NSEKit::ArchiveWriter& a) {
    a.WriteByte(kVersion);
    a.WriteByte(kFolderKind);
    a.WriteString(L"docs/deep");
  }));
  ASSERT_TRUE(folder);
  auto* rebuiltFolder = dynamic_cast<TestFolder*>(folder.Get());
  ASSERT_NE(rebuiltFolder, nullptr);
  EXPECT_EQ(rebuiltFolder->Path(), L"docs/deep");
  EXPECT_EQ(folder->GetParentFolder().Get(), m_root.Get());

  const NSEKit::ItemRef file = Rebuilt(Framed([](NSEKit::ArchiveWriter& a) {
    a.WriteByte(kVersion);
    a.WriteByte(kFileKind);
    a.WriteString(L"x.bin");
    a.WriteInt64(99);
    // The number of tag strings that follow, two here; Tags() gives both back in the order
    // written.
    a.WriteInt64(2);
    a.WriteString(L"one");
    a.WriteString(L"two");
  }));
  auto* rebuiltFile = dynamic_cast<TestFile*>(file.Get());
  ASSERT_NE(rebuiltFile, nullptr);
  EXPECT_EQ(rebuiltFile->Size(), 99);
  EXPECT_EQ(rebuiltFile->Tags(), (std::vector<std::wstring>{L"one", L"two"}));
}

TEST_F(RebuildTest, BytesThatANodeCannotReadBackWholeGiveNoChild) {
  // Builds a writer for a file's fields in which one thing at a time can be off. Any positive
  // count is followed by a single tag, so 1 is whole, 1LL << 40 claims far more tags than there
  // are bytes, and -1 is followed by none. The inner lambda captures by value because it runs
  // after this call's parameters are gone.
  const auto file = [](std::uint8_t version, std::uint8_t kind, std::int64_t tags, bool extra) {
    return [=](NSEKit::ArchiveWriter& a) {
      a.WriteByte(version);
      a.WriteByte(kind);
      a.WriteString(L"x.bin");
      a.WriteInt64(1);
      a.WriteInt64(tags);
      if (tags > 0) a.WriteString(L"tag");
      if (extra) a.WriteByte(0);
    };
  };
  struct Case {
    const char* what;
    std::function<void(NSEKit::ArchiveWriter&)> write;
  };
  const Case cases[] = {
      {"another version", file(2, kFileKind, 1, false)},
      {"an unknown kind", file(kVersion, 7, 1, false)},
      {"a byte left over", file(kVersion, kFileKind, 1, true)},
      {"more tags than bytes", file(kVersion, kFileKind, 1LL << 40, false)},
      {"a negative count", file(kVersion, kFileKind, -1, false)},
      {"a string cut short",
       [](NSEKit::ArchiveWriter& a) {
         a.WriteByte(kVersion);
         a.WriteByte(kFolderKind);
         // These bytes stand where the folder of the first test has its path, and the data ends
         // right after them.
         a.WriteByte(0xFF);
         a.WriteByte(0xFE);
         a.WriteByte(0xFF);
         a.WriteByte(10);
         a.WriteByte('d');
       }},
      {"nothing at all", [](NSEKit::ArchiveWriter&) {}},
  };
  // The same builder gives a child when nothing is off, so a refusal below comes from the one
  // argument that was changed.
  ASSERT_TRUE(Rebuilt(Framed(file(kVersion, kFileKind, 1, false)))) << "the unchanged bytes are a child";
  for (const Case& c : cases) {
    const ItemIdList id = Framed(c.write);
    EXPECT_FALSE(Rebuilt(id)) << c.what;
    std::wstring name;
    EXPECT_EQ(Root().GetDisplayNameOf(id, Com::SHGDN_INFOLDER, &name), Com::E_INVALIDARG) << c.what;
  }
}

TEST_F(RebuildTest, IdsOfOtherNamespacesOrDamagedOnTheWayAreRefused) {
  const ItemIdList good = Id(Root(), L"docs");
  std::vector<std::uint8_t> data(good.ItemData(0).begin(), good.ItemData(0).end());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  };
  std::vector<Case> cases = {{"no frame", {0x1F, 0x50}}, {"empty", {}}};
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, data.size() - 1}) {
    Case damaged{"a byte changed", data};
    // Flipping one bit always gives a different byte, whatever the byte was; the three places are
    // the first byte, one near the front and the last.
    damaged.data[at] ^= 0x20;
    cases.push_back(damaged);
  }
  cases.push_back({"the last byte cut off", {data.begin(), data.end() - 1}});
  Case longer{"a byte more", data};
  longer.data.push_back(0);
  cases.push_back(longer);
  for (const Case& c : cases) {
    // The good id was looked at just before: the damaged one is checked all the same.
    Com::DWORD goodAttributes = Com::SFGAO_FOLDER;
    ASSERT_EQ(Root().GetAttributesOf({good}, &goodAttributes), Com::S_OK);
    const ItemIdList id = ItemIdList::FromItemData(c.data);
    void* object = nullptr;
    EXPECT_EQ(Root().BindToObject(id, Com::IID_IShellFolder, &object), Com::E_INVALIDARG) << c.what;
    // The bad item also comes second, behind a valid one, so the refusal has to hold one level
    // down as well.
    EXPECT_EQ(Root().BindToObject(good + id, Com::IID_IShellFolder, &object), Com::E_INVALIDARG) << c.what;
    Com::DWORD attributes = Com::SFGAO_FOLDER;
    EXPECT_EQ(Root().GetAttributesOf({id}, &attributes), Com::E_INVALIDARG) << c.what;
  }
}

// A root whose resolution answers folders that lie above the one asked.
class LoopingRoot final : public TestFolderBase {
 public:
  LoopingRoot() : TestFolderBase(L"") {}
  // Answers "self" with this very root, which would make it its own child; other names take the
  // kit's usual way.
  bool ResolveDisplayName(NSEKit::NameContext& context, NSEKit::ItemRef* item) override {
    if (context.name == L"self") {
      *item = NSEKit::ItemRef::Share(this);
      return true;
    }
    return CNSEFolder::ResolveDisplayName(context, item);
  }
};

class LoopingFolder final : public TestFolderBase {
 public:
  explicit LoopingFolder(NSEKit::CNSEFolder* above) : TestFolderBase(L"docs"), m_above(above) {}
  bool ResolveDisplayName(NSEKit::NameContext&, NSEKit::ItemRef* item) override {
    *item = NSEKit::ItemRef::Share(m_above);
    return true;
  }

 private:
  // A plain pointer that holds no reference. In the test the root is declared before the list, so
  // it is released after it.
  NSEKit::CNSEFolder* m_above;
};

TEST_F(RebuildTest, AResolutionThatWouldCloseTheChainOnItselfFails) {
  Com::ComRef<LoopingRoot> root(new LoopingRoot());
  Com::ItemIdList relative;
  EXPECT_EQ(root->ParseDisplayName(nullptr, L"self", &relative, nullptr), Com::E_FAIL);

  NSEKit::CNSEItemList list(*root.Get());
  list.Add(new LoopingFolder(root.Get()));
  ASSERT_EQ(list.GetCount(), 1u);
  auto* folder = static_cast<LoopingFolder*>(list.GetAt(0));
  EXPECT_EQ(folder->ParseDisplayName(nullptr, L"up", &relative, nullptr), Com::E_FAIL);
}

}  // namespace
}  // namespace NSEKitTest
