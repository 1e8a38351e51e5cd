// The kit's folders as the shell sees them: children listed and named, ids bound, parsed and compared,
// attributes, details, icons and tips of items, renaming, and every failure of a node answered as a
// failed call.

#include <gtest/gtest.h>

#include "shell/com/ModuleLock.h"
#include "shell/nsekit/ItemFraming.h"
#include "shell/nsekit/tests/KitFixture.h"

namespace NSEKitTest {
namespace {

using Com::ItemIdList;

// These are the Win32 errors 2 and 3 as HRESULTs. Parsing keeps them apart: the first answers a
// name its folder does not have, the second a name asked for below an item that is no folder.
constexpr Com::HRESULT kNotFound = Com::MakeHresult(0x80070002);
constexpr Com::HRESULT kPathNotFound = Com::MakeHresult(0x80070003);

// GoogleTest builds a new fixture object for each test, so members changed by one test are not
// handed on to the next.
class FolderTest : public KitFixture {};

TEST_F(FolderTest, AFolderListsWhatTheFlagsAskForAndNamesEachChild) {
  // The order matters further down: all[1] and all[2] are expected from the enumerator after docs
  // has been skipped.
  const std::vector<ItemIdList> all = Ids(Root());
  ASSERT_EQ(all.size(), 3u);
  std::vector<std::wstring> names;
  for (const ItemIdList& id : all) {
    // An id from a listing is relative to the folder listed, hence one item long.
    EXPECT_EQ(id.ItemCount(), 1u);
    names.push_back(Name(Root(), id));
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"docs", L"a.txt", L"B.txt"}));
  // Each flag lets in its own kind, one folder and two files of the three children; with neither
  // flag the listing is empty but still succeeds.
  EXPECT_EQ(Ids(Root(), Com::SHCONTF_FOLDERS).size(), 1u);
  EXPECT_EQ(Ids(Root(), Com::SHCONTF_NONFOLDERS).size(), 2u);
  EXPECT_EQ(Ids(Root(), 0).size(), 0u);

  // The enumerator hands its ids out in portions.
  Com::ComRef<Com::IEnumIDList> enumerator;
  ASSERT_EQ(Root().EnumObjects(nullptr, Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS, enumerator.Put()), Com::S_OK);
  std::vector<ItemIdList> portion;
  // After docs is skipped, one id is asked for and a.txt comes. The next call asks for five and
  // finds only B.txt, so it answers S_FALSE yet still delivers that one. Each call replaces the
  // contents of `portion`. After Reset, asking for exactly the three there are is S_OK: S_FALSE
  // means fewer than asked, not that the end was reached.
  EXPECT_EQ(enumerator->Skip(1), Com::S_OK);
  EXPECT_EQ(enumerator->Next(1, &portion), Com::S_OK);
  EXPECT_EQ(portion, (std::vector<ItemIdList>{all[1]}));
  EXPECT_EQ(enumerator->Next(5, &portion), Com::S_FALSE);
  EXPECT_EQ(portion, (std::vector<ItemIdList>{all[2]}));
  EXPECT_EQ(enumerator->Reset(), Com::S_OK);
  EXPECT_EQ(enumerator->Next(3, &portion), Com::S_OK);
  EXPECT_EQ(portion, all);
}

TEST_F(FolderTest, AnIdNamesTheSameItemForAnotherRootLater) {
  const ItemIdList file = Id(Root(), L"a.txt");
  // The fixture gives up its root before the second one is made, so the name and the tip are asked
  // of a root that has been handed nothing but the id.
  m_root.Reset();
  Com::ComRef<TestRoot> later(new TestRoot());
  EXPECT_EQ(Name(*later.Get(), file), L"a.txt");
  Com::ComRef<Com::IQueryInfo> info;
  ASSERT_EQ(later->GetUIObjectOf(nullptr, {file}, Com::IID_IQueryInfo, reinterpret_cast<void**>(info.Put())),
            Com::S_OK);
  std::wstring tip;
  EXPECT_EQ(info->GetInfoTip(0, &tip), Com::S_OK);
  EXPECT_EQ(tip, L"Size: 5 bytes\nTag: red") << "what the file persisted came back with it";
}

TEST_F(FolderTest, BindingFollowsTheIdsDownAndAFolderLiesWhereItsIdsSay) {
  const ItemIdList docs = Id(Root(), L"docs");
  Com::ComRef<Com::IShellFolder> docsFolder = Bind(docs);
  // This id is relative to docs, not to the root, so it has to be appended to the id of docs
  // before the root can use it.
  const ItemIdList deep = Id(*docsFolder.Get(), L"deep");

  // One call goes down two levels, where the lines above went one at a time.
  Com::ComRef<Com::IShellFolder> deepFolder = Bind(docs + deep);
  const std::vector<ItemIdList> deepItems = Ids(*deepFolder.Get());
  ASSERT_EQ(deepItems.size(), 3u);
  EXPECT_EQ(Name(*deepFolder.Get(), deepItems[0]), L"z.bin");

  Com::ComRef<Com::IPersistFolder2> persist;
  ASSERT_EQ(deepFolder->QueryInterface(Com::IID_IPersistFolder2, reinterpret_cast<void**>(persist.Put())), Com::S_OK);
  ItemIdList absolute;
  EXPECT_EQ(persist->GetCurFolder(&absolute), Com::S_OK);
  // GetCurFolder answers the way from the top: the place the root lies at, then the ids that led
  // down. The kit's own folder object must give the same list.
  EXPECT_EQ(absolute, kPlace + docs + deep);
  EXPECT_EQ(Kit(*deepFolder.Get()).GetAbsoluteIdList(), kPlace + docs + deep);

  void* object = nullptr;
  EXPECT_EQ(Root().BindToObject(Id(Root(), L"a.txt"), Com::IID_IShellFolder, &object), Com::E_INVALIDARG)
      << "a file is no folder";
  EXPECT_EQ(object, nullptr);
  // The item is a folder this time, so what is refused is the interface, and the code differs from
  // the one for an item that cannot be bound at all.
  EXPECT_EQ(Root().BindToObject(docs, Com::IID_IQueryInfo, &object), Com::E_NOINTERFACE);
}

TEST_F(FolderTest, ParsingResolvesOneNameAfterTheOther) {
  m_store.Add(L"docs", L"unlisted", true);  // a folder whose children cannot be listed
  // The expected ids are gathered by listing and binding level by level, so that parsing is not
  // checked against its own results.
  const ItemIdList docs = Id(Root(), L"docs");
  const ItemIdList deep = Id(*Bind(docs).Get(), L"deep");
  const ItemIdList zbin = Id(*Bind(docs + deep).Get(), L"z.bin");

  struct Case {
    std::wstring path;
    Com::HRESULT result;
    ItemIdList relative;
  };
  // Empty parts of a path are dropped, so "/docs//deep/" gives docs and deep. The scheme in front
  // may be in capitals, while item names must match in case: DOCS is not found. An empty path is
  // the folder itself and gives an empty list. A command ends the parsing, so what follows
  // "?done/" changes nothing.
  const Case cases[] = {
      {L"docs/deep/z.bin", Com::S_OK, docs + deep + zbin},
      {L"/docs//deep/", Com::S_OK, docs + deep},
      {L"TEST://docs", Com::S_OK, docs},
      {L"", Com::S_OK, ItemIdList()},
      {L"DOCS", kNotFound, {}},
      {L"docs/missing", kNotFound, {}},
      {L"a.txt/inside", kPathNotFound, {}},
      {L"docs/throwing/x", Com::E_FAIL, {}},
      // Not looked for (the folder told its user why): not said to be missing.
      {L"docs/unlisted/x", Com::E_FAIL, {}},
      // Commands of a folder name no item, and nothing failed.
      {L"docs/c.md?done", Com::S_FALSE, {}},
      {L"docs/c.md?declined", Com::E_CANCELLED, {}},
      {L"docs/c.md?done/more", Com::S_FALSE, {}},
  };
  for (const Case& c : cases) {
    ItemIdList relative;
    EXPECT_EQ(Root().ParseDisplayName(nullptr, c.path, &relative, nullptr), c.result)
        << std::string(c.path.begin(), c.path.end());
    // Only the S_OK cases with a path expect ids; whenever the call fails or a command answers,
    // the list must be empty.
    EXPECT_EQ(relative, c.relative) << std::string(c.path.begin(), c.path.end());
  }

  // On the way in these are the attributes asked about, on the way out those the item has. z.bin
  // can be renamed but is no folder, so one of the two bits is cleared.
  Com::DWORD attributes = Com::SFGAO_FOLDER | Com::SFGAO_CANRENAME;
  ItemIdList relative;
  EXPECT_EQ(Root().ParseDisplayName(nullptr, L"docs/deep/z.bin", &relative, &attributes), Com::S_OK);
  EXPECT_EQ(attributes, Com::SFGAO_CANRENAME);

  // A path names the item from the namespace's root, whichever folder is asked; inside its folder the item
  // goes by its own name.
  EXPECT_EQ(Name(Root(), docs + deep + zbin, Com::SHGDN_FORPARSING), L"docs/deep/z.bin");
  // Asked of docs with the shorter list, the path is still the one from the root, so it can be
  // given back to the root for parsing.
  EXPECT_EQ(Name(*Bind(docs).Get(), deep + zbin, Com::SHGDN_FORPARSING), L"docs/deep/z.bin");
  EXPECT_EQ(Name(Root(), docs + deep + zbin, Com::SHGDN_FORPARSING | Com::SHGDN_INFOLDER), L"z.bin");
  EXPECT_EQ(Name(Root(), docs + deep + zbin, Com::SHGDN_NORMAL), L"z.bin");
  // The empty list stands for the root itself, whose path is empty, just as parsing an empty path
  // gives an empty list.
  EXPECT_EQ(Name(Root(), ItemIdList(), Com::SHGDN_FORPARSING), L"");
}

TEST_F(FolderTest, ComparisonGoesThroughTheItemsOwnOrder) {
  const ItemIdList docs = Id(Root(), L"docs");
  const ItemIdList a = Id(Root(), L"a.txt");
  const ItemIdList b = Id(Root(), L"B.txt");
  Com::ComRef<Com::IShellFolder> docsFolder = Bind(docs);
  const ItemIdList deep = Id(*docsFolder.Get(), L"deep");
  const ItemIdList cmd = Id(*docsFolder.Get(), L"c.md");

  struct Case {
    const char* what;
    std::intptr_t column;
    ItemIdList first;
    ItemIdList second;
    int order;
  };
  // Items are compared level by level and the first difference decides. docs + deep and docs +
  // c.md share their first item, so the second level counts, and there the folder goes first
  // although "c" sorts before "d". A list that is the beginning of the other comes first. Column
  // 0x10001 has 1 in its low 16 bits and so orders by size, where a.txt comes after B.txt, the
  // reverse of the order by name.
  const Case cases[] = {
      {"a folder before a file whatever the names", 0, docs, a, -1},
      {"a file after a folder", 0, a, docs, 1},
      {"names without regard to case", 0, a, b, -1},
      {"sizes in the size column", 1, a, b, 1},
      {"the same item", 0, a, a, 0},
      {"the column in the low 16 bits", 0x10001, a, b, 1},
      {"below the same folder, the rest decides", 0, docs + deep, docs + cmd, -1},
      {"a folder before what lies in it", 0, docs, docs + deep, -1},
      {"what lies in a folder after it", 0, docs + cmd, docs, 1},
      {"nothing before anything", 0, ItemIdList(), a, -1},
  };
  for (const Case& c : cases) {
    const Com::HRESULT hr = Root().CompareIDs(c.column, c.first, c.second);
    // The order travels inside a successful HRESULT, so success is checked before the order is
    // taken out; a failure code would yield a meaningless number.
    EXPECT_TRUE(Com::Succeeded(hr)) << c.what;
    EXPECT_EQ(Com::CompareOrder(hr), c.order) << c.what;
  }
  // Two bytes are too few for the kit's frame, so the item cannot be read as a node, and the call
  // fails instead of inventing an order.
  const ItemIdList foreign = ItemIdList::FromItemData(std::vector<std::uint8_t>{'x', 'y'});
  EXPECT_EQ(Root().CompareIDs(0, foreign, a), Com::E_INVALIDARG);
}

TEST_F(FolderTest, AttributesAreWhatEveryItemHasAndValidationChecksTheyStillExist) {
  const ItemIdList docs = Id(Root(), L"docs");
  const ItemIdList a = Id(Root(), L"a.txt");
  Com::DWORD attributes = Com::SFGAO_FOLDER | Com::SFGAO_CANRENAME | Com::SFGAO_CANCOPY;
  // For several items the answer is what they have in common: docs is a folder but a.txt is not,
  // so the folder bit goes, and the rename bit stays because both have it.
  EXPECT_EQ(Root().GetAttributesOf({docs, a}, &attributes), Com::S_OK);
  EXPECT_EQ(attributes, Com::SFGAO_CANRENAME);
  attributes = Com::SFGAO_FOLDER | Com::SFGAO_VALIDATE;
  EXPECT_EQ(Root().GetAttributesOf({docs}, &attributes), Com::S_OK);
  // The validation bit is a request, not an attribute, and is gone from the answer.
  EXPECT_EQ(attributes, Com::SFGAO_FOLDER);

  // The id of a.txt was taken earlier and outlives the item. Without validation it is still
  // answered for; with it, one missing item fails the call for both.
  m_store.Remove(L"", L"a.txt");
  attributes = Com::SFGAO_CANCOPY;
  EXPECT_EQ(Root().GetAttributesOf({a}, &attributes), Com::S_OK) << "asked without validation";
  attributes = Com::SFGAO_CANCOPY | Com::SFGAO_VALIDATE;
  EXPECT_EQ(Root().GetAttributesOf({docs, a}, &attributes), Com::E_FAIL) << "a.txt is gone";

  attributes = Com::SFGAO_FOLDER;
  // The list holds one id of two levels. Attributes are asked of the folder's direct children, so
  // a deeper item has to be asked of its own folder.
  EXPECT_EQ(Root().GetAttributesOf({docs + Id(*Bind(docs).Get(), L"deep")}, &attributes), Com::E_INVALIDARG)
      << "one item at a time";
}

TEST_F(FolderTest, DetailsAreTheFoldersColumnsWithTheChildrensTexts) {
  std::wstring text;
  // With no item given, the call answers the heading of the column. Column 2 lies past the last
  // one and fails, which is how a caller counting upwards learns where the columns end.
  EXPECT_EQ(Root().GetDetailsOf(nullptr, 0, &text), Com::S_OK);
  EXPECT_EQ(text, L"Name");
  EXPECT_EQ(Root().GetDetailsOf(nullptr, 1, &text), Com::S_OK);
  EXPECT_EQ(text, L"Size");
  EXPECT_EQ(Root().GetDetailsOf(nullptr, 2, &text), Com::E_FAIL);

  Com::PropertyKey key;
  EXPECT_EQ(Root().MapColumnToSCID(0, &key), Com::S_OK);
  EXPECT_EQ(key, (Com::PropertyKey{Com::GuidLiteral("{B725F130-47EF-101A-A5F1-02608C9EEBAC}"), 10}));
  EXPECT_EQ(Root().MapColumnToSCID(1, &key), Com::E_FAIL) << "no key";
  EXPECT_EQ(Root().MapColumnToSCID(2, &key), Com::E_FAIL) << "no column";

  const ItemIdList a = Id(Root(), L"a.txt");
  const ItemIdList docs = Id(Root(), L"docs");
  EXPECT_EQ(Root().GetDetailsOf(&a, 1, &text), Com::S_OK);
  EXPECT_EQ(text, L"5");
  EXPECT_EQ(Root().GetDetailsOf(&docs, 1, &text), Com::S_FALSE) << "a folder has no size";
  // The variable still held "5" from the call before, so this shows that the text is cleared when
  // there is none to give.
  EXPECT_EQ(text, L"");
  EXPECT_EQ(Root().GetDetailsOf(&a, 2, &text), Com::E_FAIL);
}

TEST_F(FolderTest, AnItemsIconComesFromAFileOrFromTheItemItself) {
  const ItemIdList docs = Id(Root(), L"docs");
  Com::ComRef<Com::IShellFolder> deep = Bind(docs + Id(*Bind(docs).Get(), L"deep"));
  struct Case {
    Com::IShellFolder* folder;
    std::wstring name;
    Com::HRESULT located;
    std::wstring location;
    int index;
    Com::UINT flags;
    Com::HRESULT extracted;
  };
  // Location and extraction go together. For a.txt the location is no file name, so the extractor
  // must supply the icons itself. For docs it names an image file, and Extract answers S_FALSE to
  // leave the loading to the caller. The file without an extension has no icon, and both calls say
  // so with S_FALSE.
  const Case cases[] = {
      {&Root(), L"a.txt", Com::S_OK, L".txt", 1, Com::GIL_NOTFILENAME | Com::GIL_DONTCACHE, Com::S_OK},
      {&Root(), L"docs", Com::S_OK, L"/usr/share/icons/folder.png", 3, 0, Com::S_FALSE},
      {deep.Get(), L"noextension", Com::S_FALSE, L"", 0, 0, Com::S_FALSE},
  };
  for (const Case& c : cases) {
    Com::ComRef<Com::IExtractIconW> extractor;
    ASSERT_EQ(c.folder->GetUIObjectOf(nullptr, {Id(*c.folder, c.name)}, Com::IID_IExtractIconW,
                                      reinterpret_cast<void**>(extractor.Put())),
              Com::S_OK);
    std::wstring location;
    int index = 0;
    Com::UINT flags = 0;
    EXPECT_EQ(extractor->GetIconLocation(0, &location, &index, &flags), c.located);
    EXPECT_EQ(location, c.location);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(flags, c.flags);
    Com::IconHandle large;
    Com::IconHandle small;
    // Both sizes share one number, the large in the low 16 bits and the small in the high; the
    // shift binds tighter than the bitwise or, so no parentheses are needed.
    EXPECT_EQ(extractor->Extract(location, static_cast<Com::UINT>(index), &large, &small, 48 | 24 << 16), c.extracted);
    if (c.extracted == Com::S_OK) {
      // An ASSERT, because the next lines dereference both handles.
      ASSERT_TRUE(large && small);
      EXPECT_EQ(large->width, 48);
      EXPECT_EQ(small->height, 24);
    }
  }

  void* object = nullptr;
  const ItemIdList a = Id(Root(), L"a.txt");
  // An extractor serves a single item, so two ids are refused even though they are the same.
  EXPECT_EQ(Root().GetUIObjectOf(nullptr, {a, a}, Com::IID_IExtractIconW, &object), Com::E_INVALIDARG);
  EXPECT_EQ(Root().GetUIObjectOf(nullptr, {a}, Com::IID_IShellView, &object), Com::E_NOINTERFACE);
}

TEST_F(FolderTest, ATipThatCannotBeMadeIsNoTip) {
  const ItemIdList docs = Id(Root(), L"docs");
  Com::ComRef<Com::IShellFolder> deep = Bind(docs + Id(*Bind(docs).Get(), L"deep"));
  Com::ComRef<Com::IQueryInfo> info;
  // Obtaining the tip object succeeds for this item; its failure shows when the tip itself is
  // asked for.
  ASSERT_EQ(deep->GetUIObjectOf(nullptr, {Id(*deep.Get(), L"throwing tip")}, Com::IID_IQueryInfo,
                                reinterpret_cast<void**>(info.Put())),
            Com::S_OK);
  // Text is put in beforehand so that an untouched output could not pass for a cleared one.
  std::wstring tip = L"stale";
  EXPECT_EQ(info->GetInfoTip(0, &tip), Com::E_FAIL);
  EXPECT_EQ(tip, L"");
}

TEST_F(FolderTest, ANodesFailureIsAFailedCallNeverAnException) {
  Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
  // Binding to this folder works. It fails when its children are needed, which both listing and
  // parsing a name below it require.
  Com::ComRef<Com::IShellFolder> throwing = Bind(Id(Root(), L"docs") + Id(*docs.Get(), L"throwing"));
  Com::ComRef<Com::IEnumIDList> enumerator;
  EXPECT_EQ(throwing->EnumObjects(nullptr, Com::SHCONTF_FOLDERS, enumerator.Put()), Com::E_FAIL);
  // A caller that overlooks the result must not find a half-made enumerator here.
  EXPECT_FALSE(enumerator);
  ItemIdList relative;
  EXPECT_EQ(throwing->ParseDisplayName(nullptr, L"x", &relative, nullptr), Com::E_FAIL);
}

TEST_F(FolderTest, RenamingAnswersTheNewIdAndTellsTheShellOldAndNew) {
  const ItemIdList a = Id(Root(), L"a.txt");
  ItemIdList renamed;
  ASSERT_EQ(Root().SetNameOf(nullptr, a, L"renamed.txt", 0, &renamed), Com::S_OK);
  EXPECT_EQ(Name(Root(), renamed), L"renamed.txt");
  EXPECT_TRUE(m_store.Exists(L"renamed.txt"));
  // Notices are delivered asynchronously, so the test waits for the first one before reading it;
  // 30 seconds is the limit for a failure, not the usual delay.
  ASSERT_TRUE(m_notices->WaitFor(1, std::chrono::seconds(30)));
  // SetNameOf takes and gives ids relative to the folder, while the notice carries absolute ones,
  // so the place of the root is put in front of both.
  EXPECT_EQ(m_notices->Notices()[0],
            (Com::ChangeNotice{Com::SHCNE_RENAMEITEM, Com::ChangeItem::IdList((kPlace + a).Bytes()),
                               Com::ChangeItem::IdList((kPlace + renamed).Bytes())}));

  EXPECT_EQ(Root().SetNameOf(nullptr, Id(Root(), L"docs"), L"other", 0, &renamed), Com::E_FAIL);
  EXPECT_EQ(Root().SetNameOf(nullptr, Id(Root(), L"B.txt"), L"bad/name", 0, nullptr), Com::E_FAIL);
  // That nothing was announced can be judged only after all pending notices are out; without this
  // wait a wrong one could arrive after the check. The count stays at 1, the notice of the rename
  // that succeeded.
  Com::Site().Notices().WaitUntilDelivered();
  EXPECT_EQ(m_notices->Notices().size(), 1u) << "what was not renamed is not announced";
}

TEST_F(FolderTest, WhatIsAliveOfANamespaceKeepsItsLibraryLoaded) {
  // The fixture's root is alive and already counted here, which is why the last check expects one
  // less than this.
  const long before = Com::ModuleLockCount();
  {
    Com::ComRef<Com::IShellFolder> docs = Bind(Id(Root(), L"docs"));
    Com::ComRef<Com::IEnumIDList> enumerator;
    ASSERT_EQ(docs->EnumObjects(nullptr, Com::SHCONTF_FOLDERS, enumerator.Put()), Com::S_OK);
    // The folder and the enumerator hold at least one lock each. It is a lower bound, as other
    // objects they keep alive may hold locks too.
    EXPECT_GE(Com::ModuleLockCount(), before + 2);
  }
  // The block has ended and released both references, so the count must be back exactly; a higher
  // one would mean a leaked object that keeps the library loaded.
  EXPECT_EQ(Com::ModuleLockCount(), before);
  m_root.Reset();
  EXPECT_EQ(Com::ModuleLockCount(), before - 1);
}

}  // namespace
}  // namespace NSEKitTest
