// The root and organization nodes browsed through hvxshell against the fake manager: what the root lists,
// what the public node lists, their columns, icons and menus, deleting filespaces; and the persisted form
// of an organization node.

#include <gtest/gtest.h>

#include "shell/explorer/OrgNodes.h"
#include "shell/explorer/RootNode.h"
#include "shell/explorer/tests/ExplorerHostFixture.h"
#include "shell/explorer/tests/NodeFixture.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using Lines = std::vector<std::string>;
using HostTest::ShellResult;

// Each test sets up the manager's filespaces, runs hvxshell commands through Browse, and checks
// the printed text and the requests that the manager received.
class RootNodesTest : public ExplorerHostFixture {
 protected:
  // Organizations A (the current one, o-1), B and C, met in the order B, C, A, B; the member may create
  // filespaces.
  void ThreeOrganizations() {
    // The two filespaces of o-2 carry different titles for the same organization, which lets a
    // test see that the organization is listed once and which title is used.
    SetFilespaces({MakeFilespace(L"o-2", L"Org B (old)", L"B", L"fs-b1", L"b1"),
                   MakeFilespace(L"o-3", L"Org C", L"C", L"fs-c1", L"c1"),
                   MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a1", L"a1"),
                   MakeFilespace(L"o-2", L"Org B", L"B", L"fs-b2", L"b2")});
  }
};

TEST_F(RootNodesTest, TheRootListsTheOrganizationsThenThePublicNode) {
  ThreeOrganizations();
  // The second list answers the menus in turn: two menu commands, so two times "none", which picks
  // no entry.
  const ShellResult result = Browse({"ls HVX://", "cd HVX://", "cols", "menu A", "menu B"}, {"none", "none"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const Lines lines = HostTest::Lines(result.out);
  // ls, then the columns of the root: short name and title of each organization (a later filespace's texts
  // win), then the menus: only the current organization may create a filespace.
  const Lines expected{"A/",
                       "B/",
                       "C/",
                       "Public Filespaces/",
                       "column 0: Short Name ({B725F130-47EF-101A-A5F1-02608C9EEBAC} 10)",
                       "column 1: Title",
                       "A | Org A",
                       "B | Org B",
                       "C | Org C",
                       "Public Filespaces | Public Filespaces"};
  // Guards the next line, which would otherwise step past the end of a shorter output.
  ASSERT_GE(lines.size(), expected.size()) << result.out;
  // Only the first ten lines are compared, because the text of the two menus follows them.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + expected.size()), expected) << result.out;
  EXPECT_NE(result.out.find("Create filespace"), std::string::npos) << result.out;
  // The first and the last place found are the same only if the text occurs once. The check above
  // is needed too, since both searches would also agree if it were absent.
  EXPECT_EQ(result.out.find("Create filespace"), result.out.rfind("Create filespace")) << "B offers none\n"
                                                                                       << result.out;
}

TEST_F(RootNodesTest, ACurrentOrganizationWithoutFilespacesIsListedWithTheLoginsTexts) {
  // The list names only o-2, so the row for A cannot come from a filespace.
  SetFilespaces({MakeFilespace(L"o-2", L"Org B", L"B", L"fs-b1", L"b1")});
  const ShellResult result = Browse({"cd HVX://", "cols"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The text starts with a line break and runs over three rows, so it also fixes their order and
  // that nothing stands between them.
  EXPECT_NE(result.out.find("\nA | Org A\nB | Org B\nPublic Filespaces | Public Filespaces\n"), std::string::npos)
      << result.out;
}

TEST_F(RootNodesTest, ThePublicNodeListsOtherOrganizationsWithPublicFilespacesOnce) {
  ThreeOrganizations();
  // Replaces the own filespaces set just before and adds the public ones as a second list. Of
  // these, a9 belongs to the member's own organization and e1 is not marked public, so A and E
  // drop out, while d1 and d2 together give a single D.
  SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a1", L"a1")},
                {MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a9", L"a9", true),
                 MakeFilespace(L"o-4", L"Org D", L"D", L"fs-d1", L"d1", true),
                 MakeFilespace(L"o-5", L"Org E", L"E", L"fs-e1", L"e1", false),
                 MakeFilespace(L"o-4", L"Org D", L"D", L"fs-d2", L"d2", true)});
  const ShellResult result = Browse({"ls \"HVX://Public Filespaces\"", "ls \"HVX://Public Filespaces/D\""});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The first line comes from the public node and the other two from organization D inside it.
  EXPECT_EQ(result.out, "D/\nd1/\nd2/\n");
  // The log entry is written only for an empty public node, which the next test covers.
  EXPECT_TRUE(Received<CHVXReqLogEvent>().empty());
}

TEST_F(RootNodesTest, WithoutPublicFilespacesThePublicNodeIsEmptyAndTheLogSaysSo) {
  // There is one public filespace, but it belongs to the member's own organization, so nothing is
  // left to list.
  SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a1", L"a1")},
                {MakeFilespace(L"o-1", L"Org A", L"A", L"fs-a9", L"a9", true)});
  const ShellResult result = Browse({"ls \"HVX://Public Filespaces\""});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // An empty node is no failure: the command succeeds and prints nothing.
  EXPECT_EQ(result.out, "");
  const auto events = Received<CHVXReqLogEvent>();
  // Stops the test here if the count is wrong, because the following lines read the first entry.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->m_event.m_text, L"No public filespaces loaded");
  EXPECT_EQ(events[0]->m_event.m_code, 1);
  EXPECT_EQ(events[0]->m_event.m_level, 2);
}

TEST_F(RootNodesTest, AnOrganizationListsItsFilespacesWithTheirColumnsAndIcons) {
  ThreeOrganizations();
  // The columns belong to the folder entered by cd, here given in lower case, while the icon and
  // tip commands name their nodes in full.
  const ShellResult result = Browse({"cd hvx://b", "cols", "icon HVX://A", "icon HVX://B",
                                     "icon \"HVX://Public Filespaces\"", "icon HVX://B/b1", "tip HVX://B/b2"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Organizations use their id as the icon key, so A and B have separate keys; A, the current one,
  // has index 1 and B index 0. The public node and the filespaces use fixed words as keys.
  EXPECT_EQ(result.out,
            "column 0: Short Name ({B725F130-47EF-101A-A5F1-02608C9EEBAC} 10)\n"
            "column 1: Title\n"
            "column 2: Description\n"
            "column 3: FTP Path\n"
            "b1 | b1 title | b1 description | /ftp/b1\n"
            "b2 | b2 title | b2 description | /ftp/b2\n"
            "icon: key o-1 index 1\n"
            "extracted: 32x32 and 16x16\n"
            "icon: key o-2 index 0\n"
            "extracted: 32x32 and 16x16\n"
            "icon: key public index 0\n"
            "extracted: 32x32 and 16x16\n"
            "icon: key Filespace index 0\n"
            "extracted: 32x32 and 16x16\n"
            "Filespace: b2\n"
            "Title: b2 title\n"
            "Description: b2 description\n"
            "Organization: B\n");
}

// The scheme is found in any case; the names after it go to the nodes as they were typed, and each level
// matches them without regard to case.
TEST_F(RootNodesTest, ALinkInAnyCaseResolvesWithTheNamesKeptAsTyped) {
  SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-1", L"\u0131x \u00DFtra\u00DFe")});
  // The same name as above, written as UTF-8 bytes. The literal is split before the last letter
  // because "e" is a hexadecimal digit and would otherwise be read as part of the escape \x9F.
  const std::string name =
      "\xC4\xB1x \xC3\x9Ftra\xC3\x9F"
      "e";  // dotless i, sharp s: no upper case of their own
  // The third link is percent-encoded and spells the scheme in mixed case, yet it has to lead to
  // the same folder as the two plain ones.
  const ShellResult result = Browse({"resolve \"HVX://A/" + name + "\"", "resolve \"hvx://a/" + name + "\"",
                                     "resolve \"Hvx://A/%C4%B1x%20%C3%9Ftra%C3%9Fe\""});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Lines lines = HostTest::Lines(result.out);
  // Each of the three links prints two lines, which is why the loop below moves in steps of two.
  ASSERT_EQ(lines.size(), 6u) << result.out;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    // The organization appears as "A" even for the link typed with "a", so this part of the path
    // comes from the node and not from the link.
    EXPECT_EQ(lines[i], "HVX Dazozuvi/A/" + name + ": folder");
    // The second line of each pair must equal that of the first link. For i = 0 it is compared
    // with itself, so the checks at 2 and 4 are the ones that count.
    EXPECT_EQ(lines[i + 1], lines[1]);
  }
}

TEST_F(RootNodesTest, DeletingAsksOnceNamingOneFilespaceOrCountingSeveralThenRefreshes) {
  SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-1", L"one"),
                 MakeFilespace(L"o-1", L"Org A", L"A", L"fs-2", L"two"),
                 MakeFilespace(L"o-1", L"Org A", L"A", L"fs-3", L"three")});
  // Level 5 is the one at which Delete is offered, as the next test shows with 5 and 4.
  m_manager.AnswerAlways<CHVXReqGetResourceACLLevel>(CHVXResGetResourceACLLevel(5));
  m_manager.AnswerAlways<CHVXReqDeleteFileSpace>(CHVXResNoResult<PipeTag::DeleteFileSpaceMethod>());
  m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::RefreshFolders>>(CHVXResNoResult<PipeTag::RefreshFolders>());

  // Answered No, the delete is given up (the verb fails).
  const ShellResult one = Browse({"cd HVX://A", "verb delete one"}, {"no"});
  EXPECT_NE(one.out.find("[HVX Dazozuvi] Are you sure you want to delete 'one'?\n  Yes/No? -> No"), std::string::npos)
      << one.out;
  // Checked before the second run, whose delete requests would otherwise be found here.
  EXPECT_TRUE(Received<CHVXReqDeleteFileSpace>().empty());

  const ShellResult three = Browse({"cd HVX://A", "verb delete one two three"}, {"yes"});
  ASSERT_EQ(three.exitCode, 0) << three.err;
  EXPECT_NE(three.out.find("[HVX Dazozuvi] Are you sure you want to delete 3 items?\n  Yes/No? -> Yes"),
            std::string::npos)
      << three.out;
  // With several filespaces the question gives their number, so a quoted name would mean that they
  // were also asked about one at a time.
  EXPECT_EQ(three.out.find("'one'"), std::string::npos) << "one question only\n" << three.out;
  std::vector<std::wstring> deleted;
  for (const auto& request : Received<CHVXReqDeleteFileSpace>()) {
    deleted.push_back(request->m_filespaceId);
  }
  // One request goes out for each filespace, in the order in which the names were typed.
  EXPECT_EQ(deleted, (std::vector<std::wstring>{L"fs-1", L"fs-2", L"fs-3"}));
  // The refresh happens once after the whole batch; refreshing after each deletion would give 3.
  // The refused delete has not caused one either.
  EXPECT_EQ(Received<CHVXReqFSpacePath<PipeTag::RefreshFolders>>().size(), 1u);
}

TEST_F(RootNodesTest, DeleteIsOfferedOnlyForFilespacesTheMemberOwns) {
  SetFilespaces({MakeFilespace(L"o-1", L"Org A", L"A", L"fs-1", L"one")});
  for (const int level : {5, 4}) {
    SCOPED_TRACE(level);
    // Replaces the answer of the round before, so each menu is built with the level of its own
    // round.
    m_manager.AnswerAlways<CHVXReqGetResourceACLLevel>(CHVXResGetResourceACLLevel(level));
    const ShellResult result = Browse({"menu HVX://A/one"}, {"none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Compares two truth values, so it demands the entry at level 5 and its absence at level 4.
    EXPECT_EQ(result.out.find("Delete") != std::string::npos, level == 5) << result.out;
    // This entry is there at both levels, which proves that the menu was shown and that a missing
    // Delete is not just an empty menu.
    EXPECT_NE(result.out.find("Show deleted files"), std::string::npos) << result.out;
  }
}

TEST(PersistedOrganizationTest, AnOrganizationIs24BytesAndRebuildsWithItsFlags) {
  // The arguments are the id, the title, the short name, whether filespaces may be created, and
  // the public flag. The title comes before the short name.
  Com::ComRef<ChvxnsextOrgs> org(new ChvxnsextOrgs(L"o1", L"T", L"S", true, false));
  NSEKit::ArchiveWriter writer;
  org->Serialize(writer);
  // The bytes are spelled out because a round trip alone would still pass if writing and reading
  // changed together, and data stored earlier could then no longer be read.
  const std::vector<std::uint8_t> expected{1,    3, 0xFF, 0xFE, 0xFF, 2,    'o',  0, '1', 0, 0xFF, 0xFE,
                                           0xFF, 1, 'T',  0,    0xFF, 0xFE, 0xFF, 1, 'S', 0, 1,    0};
  EXPECT_EQ(writer.Bytes(), expected);

  Com::ComRef<ChvxnsextRoot> root(new ChvxnsextRoot());
  NSEKit::ArchiveReader reader(writer.Bytes());
  // The organization is rebuilt by its parent, the root, which picks the class of the child from
  // the data.
  const NSEKit::ItemRef rebuilt = root->CreateChildFromData(reader);
  const auto* again = dynamic_cast<ChvxnsextOrgs*>(rebuilt.Get());
  // The cast gives null if nothing or a node of another class was built, so the test must stop
  // before using it.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetId(), L"o1");
  EXPECT_EQ(again->GetTitle(), L"T");
  EXPECT_TRUE(again->CanCreateFilespace());
  EXPECT_FALSE(again->IsPublic());

  // The public node is an object of the same class, so its stored form has to bring it back as the
  // public node and not as an ordinary organization.
  Com::ComRef<ChvxnsextOrgs> publicNode(
      new ChvxnsextOrgs(L"public", L"Public Filespaces", L"Public Filespaces", false, true));
  NSEKit::ArchiveWriter publicWriter;
  publicNode->Serialize(publicWriter);
  NSEKit::ArchiveReader publicReader(publicWriter.Bytes());
  const NSEKit::ItemRef publicAgain = root->CreateChildFromData(publicReader);
  ASSERT_NE(dynamic_cast<ChvxnsextOrgs*>(publicAgain.Get()), nullptr);
  EXPECT_TRUE(dynamic_cast<ChvxnsextOrgs*>(publicAgain.Get())->IsPublicNode());

  // The first two pairs change only the version and the last two only the kind. Just version 1
  // with kind 3, as written above, gives an organization.
  for (const auto& [version, kind] :
       std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 3}, {0, 3}, {1, 2}, {1, 1}}) {
    // Each round starts from a fresh copy, so the bytes patched in one round do not reach the
    // next.
    std::vector<std::uint8_t> bytes = writer.Bytes();
    bytes[0] = version;
    bytes[1] = kind;
    NSEKit::ArchiveReader other(bytes);
    // Unknown data yields a null reference and no exception, which callers have to check for.
    EXPECT_EQ(root->CreateChildFromData(other).Get(), nullptr) << int(version) << " " << int(kind);
  }
}

}  // namespace
}  // namespace ExplorerTest

namespace ExplorerTest {
namespace {

// Validation asks the process's client, here the process's fake manager (NodeFixture): a fake of the
// test's own would not be the one that client's pooled connections reach.
class OrganizationValidationTest : public NodeFixture {};

// The same three nodes are validated twice or once around a change of the login, while the
// manager's list stays as it is.
TEST_F(OrganizationValidationTest, AnOrganizationLivesWhileItHasFilespacesAndThePublicNodeWhileAMemberIsLoggedIn) {
  HVXClient::Records::FilespaceList list;
  list.filespaces.push_back(MakeFilespace(L"o-1", L"Org A", L"A", L"fs-1", L"one"));
  m_manager.AnswerAlways<CHVXResBool<PipeTag::GetFileSpacesMethod>>(
      CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>(list));

  Com::ComRef<ChvxnsextOrgs> own(new ChvxnsextOrgs(L"o-1", L"Org A", L"A", true, false));
  // No filespace in the list belongs to o-9, so this organization counts as gone although it can
  // still be constructed.
  Com::ComRef<ChvxnsextOrgs> gone(new ChvxnsextOrgs(L"o-9", L"Org Z", L"Z", false, false));
  Com::ComRef<ChvxnsextOrgs> publicNode(
      new ChvxnsextOrgs(L"public", L"Public Filespaces", L"Public Filespaces", false, true));
  EXPECT_TRUE(own->Validate());
  EXPECT_FALSE(gone->Validate());
  // The public node does not depend on the list, which holds no public filespace here; being
  // logged in is enough.
  EXPECT_TRUE(publicNode->Validate());
  // From here on even o-1 is invalid, although its filespace is still in the scripted answer.
  LogIn(false);
  EXPECT_FALSE(own->Validate());
  EXPECT_FALSE(publicNode->Validate());
}

}  // namespace
}  // namespace ExplorerTest
