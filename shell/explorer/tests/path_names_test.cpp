// The paths of the tree's nodes: shell paths and web links from the live chain of parents, and the name by
// which a folder finds a child.

#include <type_traits>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/PathComponent.h"
#include "shell/explorer/tests/TestNodes.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

// The root with org/fs/docs/a.txt below it, as a shell would have them placed.
class PathNamesTest : public ::testing::Test {
 protected:
  // The web links expected below begin with this URL value followed by `files/`. The destructor
  // deletes the value again, so it does not outlast the fixture.
  PathNamesTest() {
    CRegistryAccessor::instance()->WriteMachineString(L"URL", L"https://files.example/");
    m_org = AddFolder(*m_root.Get(), L"org");
    m_fs = AddFolder(*m_org, L"fs");
    m_docs = AddFolder(*m_fs, L"docs");
    m_file = Keep(m_docs->Add(new TestItem(L"a.txt")));
  }
  ~PathNamesTest() override { CRegistryAccessor::instance()->DeleteMachineValue(L"URL"); }

  // `if constexpr` compiles only the branch for the given parent type: the root takes its child
  // through a `CNSEItemList`, a folder through its own `Add`. Both branches end in `Keep`, so the
  // raw pointer returned stays valid for the fixture's life.
  template <class Parent>
  TestFolder* AddFolder(Parent& parent, const std::wstring& name) {
    auto* folder = new TestFolder(name);
    if constexpr (std::is_same_v<Parent, ChvxnsextRoot>) {
      NSEKit::CNSEItemList list(parent);
      NSEKit::ItemRef kept(folder);
      list.Add(kept);
      Keep(kept);
    } else {
      Keep(parent.Add(folder));
    }
    return folder;
  }
  ChvxnsextPathComponent* Keep(const NSEKit::ItemRef& item) {
    m_kept.push_back(item);
    return AsPathComponent(item.Get());
  }

  Com::ComRef<ChvxnsextRoot> m_root{new ChvxnsextRoot()};
  // Holds the references behind the raw pointers below. Being declared after `m_root`, it is
  // destroyed before it.
  std::vector<NSEKit::ItemRef> m_kept;
  TestFolder* m_org = nullptr;
  TestFolder* m_fs = nullptr;
  TestFolder* m_docs = nullptr;
  ChvxnsextPathComponent* m_file = nullptr;
};

TEST_F(PathNamesTest, ShellPathsAndWebLinksJoinTheNamesBelowTheRoot) {
  EXPECT_EQ(m_file->GetFullPath(kShellPathName), L"HVX://org/fs/docs/a.txt");
  EXPECT_EQ(m_file->GetFullPath(kWebLinkName), L"https://files.example/files/org/fs/docs/a.txt");
  // The parent's path keeps its closing slash, so appending the node's name gives the node's own
  // path.
  EXPECT_EQ(m_file->GetParentFullPath(kShellPathName), L"HVX://org/fs/docs/");
  EXPECT_EQ(m_fs->GetFullPath(kShellPathName), L"HVX://org/fs");
  EXPECT_EQ(m_root->GetFullPath(kShellPathName), L"HVX://");
  // The root has no parent, so its parent path is empty rather than the bare scheme.
  EXPECT_EQ(m_root->GetParentFullPath(kShellPathName), L"");
  EXPECT_EQ(m_root->GetParent(), nullptr);
  // Kinds other than the two named constants give an empty string, not an error.
  for (int kind : {-1, 2, 7}) {
    EXPECT_EQ(m_file->GetFullPath(kind), L"") << kind;
    EXPECT_EQ(m_root->GetName(kind), L"") << kind;
  }
}

TEST_F(PathNamesTest, APathFollowsARenamedOrMovedParentAtOnce) {
  // Nothing is kept: a node placed below another folder has that folder's path on the next call.
  Com::ComRef<TestFolder> other(new TestFolder(L"other"));
  NSEKit::ItemRef moved = other->Add(new TestItem(L"b.txt"));
  EXPECT_EQ(AsPathComponent(moved.Get())->GetFullPath(kShellPathName), L"other/b.txt");
}

TEST(WebLinkNameTest, NamesArePercentEncodedUtf8) {
  struct Case {
    std::wstring name;
    std::wstring link;
  };
  // Letters, digits and `-_.~` stay as they are; other characters become their UTF-8 bytes, each
  // written as `%` and two uppercase hex digits. U+00FC is the bytes C3 BC, hence `%C3%BC`.
  for (const Case& test : std::vector<Case>{
           {L"plain-name_1.txt~", L"plain-name_1.txt~"},
           {L"two words", L"two%20words"},
           {L"a#b?c%d&e+f", L"a%23b%3Fc%25d%26e%2Bf"},
           {L"Gr\u00FC\u00DFe", L"Gr%C3%BC%C3%9Fe"},
           {L"\U0001F4C1", L"%F0%9F%93%81"},
           {L"a:b\\c\n", L"a%3Ab%5Cc%0A"},
       }) {
    EXPECT_EQ(WebLinkName(test.name), test.link);
  }
}

// A folder's children by the names a shell asks for.
class ChildByNameTest : public ::testing::Test {
 protected:
  // The order of adding matters: `DOCS` comes after `Docs`, so a lookup that ignores case meets
  // two matches and must give `m_later`.
  ChildByNameTest() {
    m_docs = m_folder->Add(new TestItem(L"Docs"));
    m_foreign = m_folder->Add(new ForeignItem(L"outsider"));
    m_unicode = m_folder->Add(new TestItem(L"Gr\u00FC\u00DFe 1"));
    m_later = m_folder->Add(new TestItem(L"DOCS"));
  }
  NSEKit::ItemRef Resolve(const std::wstring& name) {
    NSEKit::NameContext context;
    context.name = name;
    return ResolveChildByName(*m_folder.Get(), context);
  }

  Com::ComRef<TestFolder> m_folder{new TestFolder(L"fs")};
  NSEKit::ItemRef m_docs, m_foreign, m_unicode, m_later;
};

TEST_F(ChildByNameTest, ShellAndWebLinkNamesMatchWithoutCaseAndTheLastMatchWins) {
  struct Case {
    std::wstring name;
    NSEKit::CNSEItem* expected;
  };
  // A name matches either as shown or percent-encoded, with hex digits in either case. `outsider`
  // is listed but is a foreign item, so it is not found, and a trailing slash is not stripped from
  // `Docs/`.
  for (const Case& test : std::vector<Case>{
           {L"docs", m_later.Get()},
           {L"gR\u00DC\u00DFE 1", m_unicode.Get()},
           {L"Gr%C3%BC%C3%9Fe%201", m_unicode.Get()},
           {L"gr%c3%bc%c3%9fe%201", m_unicode.Get()},
           {L"outsider", nullptr},
           {L"Docs/", nullptr},
           {L"", nullptr},
       }) {
    EXPECT_EQ(Resolve(test.name).Get(), test.expected) << Common::ToUtf8(test.name);
  }
  // The lookup must ask for hidden children too, or a path to one would not resolve.
  EXPECT_EQ(m_folder->lastFlags, Com::SHCONTF_FOLDERS | Com::SHCONTF_NONFOLDERS | Com::SHCONTF_INCLUDEHIDDEN);
}

// The child exists, but a failed listing gives an empty reference and no exception.
TEST_F(ChildByNameTest, AListingThatFailsFindsNothing) {
  m_folder->failListing = true;
  EXPECT_EQ(Resolve(L"Docs").Get(), nullptr);
}

}  // namespace
}  // namespace ExplorerTest
