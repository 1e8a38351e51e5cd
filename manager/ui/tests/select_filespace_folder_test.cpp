// The chooser of the filespace folder a local folder is synchronized with: the label, the organizations and
// filespaces in their order, folders listed when opened (by fake listings completing on another thread),
// the location text and the typed path, creating and renaming folders, the result the manager reads, and
// every way out waiting for the listings still running.
#include <future>
#include <thread>

#include "manager/core/testing/FakeFolderService.h"
#include "manager/ui/SelectFilespaceFolderDlg.h"
#include "manager/ui/tests/ListFixture.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "platform/CaseFold.h"
#include "testing/support/Eventually.h"

namespace ManagerUiTests {
namespace SelectFolderTests {

using Dlg = ManagerUi::CHVXSelectFilespaceFolderDlg;
using HVXUiTesting::FakeFolderService;

// Builds a filespace whose longer names follow from the short ones: "acme" gets the display name
// "acme Inc." and "projects" the title "projects title". Tests compare against these derived
// texts, so a change here changes what they expect.
HVXClient::Records::Filespace Record(std::wstring orgId, std::wstring org, std::wstring id, std::wstring name,
                                     std::wstring access = L"EDITOR", bool anonymous = false) {
  HVXClient::Records::Filespace record;
  record.orgId = std::move(orgId);
  // Copied, not moved, because the display name on the next line still needs the text; the same
  // goes for the short name and the title.
  record.orgShortname = org;
  record.orgDisplayName = org + L" Inc.";
  record.fileSpaceId = std::move(id);
  record.shortname = name;
  record.title = name + L" title";
  record.authority = std::move(access);
  record.ACLAnonymousAccess = anonymous;
  return record;
}

// Three threads take part: the dialog runs modally on `ui`, listings complete on the service's
// thread, and the test drives the dialog through `user` from its own. A test calls Open, acts
// through the helpers, and takes the modal result with Returned before it looks at the dialog's
// result or destroys it.
class SelectFolderTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  void SetUp() override {
    // Makes "acme" the user's own organization. The filespaces below are given out of order and in
    // mixed case, so the order seen in the tree must come from the dialog; "open" is the one with
    // anonymous access.
    service->SetMemberOrganizationId(L"o1");
    service->SetFilespaces({Record(L"o2", L"zeta", L"f9", L"Zfiles"), Record(L"o1", L"acme", L"f2", L"projects"),
                            Record(L"o3", L"Beta", L"f3", L"shared"), Record(L"o1", L"acme", L"f1", L"Archive"),
                            Record(L"o4", L"open", L"f4", L"pub", L"VIEWER", true)});
    // One real folder has the same text as the placeholder shown during a listing, so that the two
    // can be told apart in the tests.
    service->SetFolders(L"f2", L"/", {L"docs", L"Reading...", L"art"});
    service->SetFolders(L"f2", L"/docs", {L"drafts"});
  }

  // Shows the chooser for `localPath` on the UI thread and waits until the filespaces are in the tree.
  void Open(const std::wstring& localPath = L"/home/ann/work") {
    dialog = ui.Call([&] { return desktop.Create<Dlg>(nullptr, 0, service, localPath); });
    // Run only hands the task over, while Call would wait for it; DoModal returns only when the
    // dialog ends, so Call would block the test here. The promise carries the modal result back.
    ui.Run([this] { result.set_value(dialog->DoModal()); });
    returned = result.get_future();
    Settle();
  }
  // Until the listings released so far and what the dialog began on their completions have all ended.
  void Settle() {
    for (;;) {
      // A completion can make the dialog begin the next listing, as the walk along a typed path
      // does. The count is therefore taken before waiting, and the loop ends only after a round in
      // which no new listing was begun.
      const std::size_t begun = service->Begun().size();
      // The service comes first and the dialog second, because completions leave work for the
      // dialog's thread. A failed assertion ends this helper only; the test that called it goes
      // on.
      ASSERT_TRUE(service->WaitUntilAllCompleted(kWait));
      ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
      if (service->Begun().size() == begun) {
        return;
      }
    }
  }
  // Taking the value uses the future up, so call this once for each Open unless it timed out. The
  // -99 marks a dialog that did not end in time and makes the comparison fail instead of blocking
  // the run.
  int Returned() { return returned.wait_for(kWait) == std::future_status::ready ? returned.get() : -99; }
  bool HasReturned() {
    // A future that was never set or is already used up counts as returned, which is how TearDown
    // knows that there is nothing left to end. The wait of zero seconds only looks.
    return !returned.valid() || returned.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::vector<UiKit::TreeNodeSnapshot> Items() {
    return user.ReadControl(desktop, dialog->GetId(), Dlg::kTreeId)->treeItems;
  }
  // The item reached by the texts from the top; 0 when there is none.
  UiKit::TreeItem Find(const std::vector<std::wstring>& texts) {
    // Starts at 0, the parent of the top items, and goes one level down for each text. The
    // comparison is exact, and the first match among siblings is taken.
    UiKit::TreeItem parent = 0;
    for (const auto& text : texts) {
      UiKit::TreeItem found = 0;
      for (const auto& item : Items()) {
        if (item.parent == parent && item.text == text) {
          found = item.item;
          break;
        }
      }
      if (!found) {
        return 0;
      }
      parent = found;
    }
    return parent;
  }
  // Keeps the order of the snapshot, which the tests on sorting rely on.
  std::vector<std::wstring> ChildTexts(UiKit::TreeItem parent) {
    std::vector<std::wstring> texts;
    for (const auto& item : Items()) {
      if (item.parent == parent) {
        texts.push_back(item.text);
      }
    }
    return texts;
  }
  bool IsExpanded(UiKit::TreeItem item) {
    for (const auto& node : Items()) {
      if (node.item == item) return node.expanded;
    }
    // An item that is no longer in the tree counts as closed.
    return false;
  }
  // Opens the items above the node, as a person would to reach it.
  void Reach(const std::vector<std::wstring>& texts) {
    // Stops short of the node itself: for acme, projects, docs it opens "acme" and then
    // "acme/projects", but not "docs". Each step settles before the next, because the children are
    // there only after their listing has ended. Items already open are left alone.
    for (std::size_t depth = 1; depth < texts.size(); ++depth) {
      const UiKit::TreeItem above = Find({texts.begin(), texts.begin() + depth});
      if (!IsExpanded(above)) {
        ASSERT_TRUE(user.ExpandTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, above)) << texts[depth - 1];
        Settle();
      }
    }
  }
  // Opens the node without waiting for its listing.
  void StartExpand(const std::vector<std::wstring>& texts) {
    // The items above are waited for, the last one is not; tests that hold listings need this to
    // look at the tree while the placeholder is still there.
    Reach(texts);
    ASSERT_TRUE(user.ExpandTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, Find(texts))) << texts.back();
  }
  void Expand(const std::vector<std::wstring>& texts) {
    StartExpand(texts);
    Settle();
  }
  void Select(const std::vector<std::wstring>& texts) {
    Reach(texts);
    // The handle is looked up after Reach, since the node may not have existed before the items
    // above it were opened.
    ASSERT_TRUE(user.ClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, Find(texts))) << texts.back();
    Settle();
  }
  std::shared_ptr<const UiKit::WindowSnapshot> Control(int id) {
    return user.ReadControl(desktop, dialog->GetId(), id);
  }
  // Covers every call since the fixture was made, so in a table the calls of earlier cases are
  // included; NewCalls is for those.
  std::vector<FakeFolderService::Call> CallsNamed(const std::wstring& name) {
    std::vector<FakeFolderService::Call> calls;
    for (const auto& call : service->Calls()) {
      if (call.name == name) {
        calls.push_back(call);
      }
    }
    return calls;
  }
  // Ends a case of a table: the dialog goes, and the next case opens a new one.
  void Close() {
    // The dialog must already have returned from DoModal. Destroying happens on its own thread,
    // and only then is the test's reference dropped.
    ui.Call([&] { dialog->Destroy(); });
    dialog.reset();
    // A promise can be fulfilled once and hands out its future once, so each Open needs a fresh
    // one.
    result = {};
  }
  void CancelAndClose() {
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
    EXPECT_EQ(Returned(), UiKit::kResultCancel);
    Close();
  }
  // `from` is the number of calls noted before the step under test; whatever lies before that
  // index is skipped.
  std::vector<FakeFolderService::Call> NewCalls(const std::wstring& name, std::size_t from) {
    const auto all = service->Calls();
    std::vector<FakeFolderService::Call> calls;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].name == name) calls.push_back(all[i]);
    }
    return calls;
  }
  void TearDown() override {
    // True when a test stopped early or left the dialog open. Held listings are released first,
    // because the dialog returns only after its listings have ended; without that the wait below
    // would run into its time limit.
    if (dialog && !HasReturned()) {
      service->ReleaseListings();
      // The task keeps its own reference to the dialog, so it does not depend on the fixture's
      // pointer.
      ui.Run([d = dialog] { d->EndDialog(UiKit::kResultCancel); });
      Returned();
    }
    if (dialog) {
      ui.Call([&] { dialog->Destroy(); });
    }
  }

  const std::shared_ptr<FakeFolderService> service = std::make_shared<FakeFolderService>();
  UiKitTesting::TaskThread ui;
  std::shared_ptr<Dlg> dialog;
  // Fulfilled on the dialog's thread when DoModal returns and read by the test through `returned`.
  // The task refers to the fixture itself, so TearDown has to wait for it before the members go.
  std::promise<int> result;
  std::future<int> returned;
};

TEST_F(SelectFolderTest, TheLabelNamesTheLocalFolderAndKeepsBothEndsOfALongOne) {
  const std::wstring longPath = L"/home/ann/projects/customers/2026/northwind/contracts";
  // The whole label would have 62 characters. With 25 kept at each end and three dots between, the
  // result is "Sync /home/ann/projects/c...6/northwind/contracts to:", 53 in all. The short label
  // has 23 and is shown unchanged.
  const std::wstring longLabel = L"Sync " + longPath + L" to:";
  struct Case {
    std::wstring path;
    std::wstring label;
  };
  const Case cases[] = {
      {L"/home/ann/work", L"Sync /home/ann/work to:"},
      {longPath, longLabel.substr(0, 25) + L"..." + longLabel.substr(longLabel.size() - 25)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    Open(test.path);
    EXPECT_EQ(Control(Dlg::kLabelId)->text, test.label);
    CancelAndClose();
  }
}

TEST_F(SelectFolderTest, TheOwnOrganizationComesFirstThenTheOthersByNameWithTheirFilespacesSorted) {
  Open();
  // The organization "open" is missing here, because its only filespace is public and those are
  // left out at first.
  EXPECT_EQ(ChildTexts(0), (std::vector<std::wstring>{L"acme", L"Beta", L"zeta"}));
  EXPECT_EQ(ChildTexts(Find({L"acme"})), (std::vector<std::wstring>{L"Archive", L"projects"}));
  // Exactly one request, with no argument, has been made up to here; the one that brings in the
  // public filespaces is told apart by "anonymous" in the same field.
  EXPECT_EQ(CallsNamed(L"GetFileSpaces"), (std::vector<FakeFolderService::Call>{{L"GetFileSpaces", L"", L"", L""}}));
  // The organization's tip adds its title.
  ASSERT_TRUE(user.HoverTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, Find({L"Beta"})));
  Settle();
  EXPECT_EQ(Control(Dlg::kTreeId)->toolTip, L"Beta Beta Inc.");
  EXPECT_TRUE(Control(Dlg::kLocationId)->enabled);

  // Public filespaces too: their organization sorts in by name after the own one.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dlg::kExcludePublicId));
  // Switching the choice starts another listing, so the tree is read only after it has ended.
  Settle();
  EXPECT_EQ(ChildTexts(0), (std::vector<std::wstring>{L"acme", L"Beta", L"open", L"zeta"}));
  EXPECT_EQ(CallsNamed(L"GetFileSpaces").back().path, L"anonymous");
}

TEST_F(SelectFolderTest, AFailedFilespaceListingIsShownOnceAndRefreshTriesAgain) {
  service->SetFailure(L"GetFileSpaces", L"", "SERVICE_DOWN");
  // The answer is queued before Open, because the message box already comes up while Open waits
  // for the first listing.
  user.QueueAnswer(UiKit::kResultOk);
  Open();
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_NE(user.Boxes()[0]->GetText().find(L"SERVICE_DOWN"), std::wstring::npos) << user.Boxes()[0]->GetText();
  // After the failure the placeholder stays as the only item, and the location cannot be typed
  // into because there is nothing to search.
  EXPECT_EQ(ChildTexts(0), (std::vector<std::wstring>{L"Reading..."}));
  EXPECT_FALSE(Control(Dlg::kLocationId)->enabled);

  service->SetFailure(L"GetFileSpaces", L"", "");
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dlg::kRefreshId));
  Settle();
  // Still the one box from the first attempt: the successful refresh adds none.
  EXPECT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(ChildTexts(0), (std::vector<std::wstring>{L"acme", L"Beta", L"zeta"}));
  EXPECT_TRUE(Control(Dlg::kLocationId)->enabled);
}

TEST_F(SelectFolderTest, SelectingShowsThePathOfTextsAndEnablesOkOnlyForFilespacesAndFolders) {
  Open();
  struct Case {
    std::vector<std::wstring> node;
    bool enabled;
    std::wstring location;  // "" keeps the last one
  };
  // Opens the filespace once, so that the cases below find its folders already listed.
  Expand({L"acme", L"projects"});
  const Case cases[] = {
      {{L"acme", L"projects"}, true, L"acme/projects/"},
      {{L"acme"}, false, L""},
      {{L"acme", L"projects", L"docs"}, true, L"acme/projects/docs/"},
      // A folder that is named like the placeholder is a folder.
      {{L"acme", L"projects", L"Reading..."}, true, L"acme/projects/Reading.../"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.node.back());
    Select(test.node);
    EXPECT_EQ(Control(UiKit::kResultOk)->enabled, test.enabled);
    EXPECT_EQ(Control(Dlg::kNewFolderId)->enabled, test.enabled);
    // The row for the organization skips this check and looks only at the two buttons.
    if (!test.location.empty()) {
      EXPECT_EQ(Control(Dlg::kLocationId)->text, test.location);
    }
  }
  // Folders sorted by name, files left out, every folder openable.
  EXPECT_EQ(ChildTexts(Find({L"acme", L"projects"})), (std::vector<std::wstring>{L"art", L"docs", L"Reading..."}));
  // The placeholder of a listing still running has no buttons.
  service->HoldListings(true);
  // Holding was switched on first, so this listing cannot end and "Archive" keeps its placeholder.
  StartExpand({L"acme", L"Archive"});
  // Waits until the service has the listing before waiting for the dialog, since an idle dialog
  // alone would not show that the listing had begun.
  ASSERT_TRUE(service->WaitForHeld(1, kWait));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  // Has the same text as the folder selected above, but here it is the placeholder, and the
  // buttons must tell the difference.
  Select({L"acme", L"Archive", L"Reading..."});
  EXPECT_FALSE(Control(UiKit::kResultOk)->enabled);
  service->ReleaseListings();
}

TEST_F(SelectFolderTest, OkReturnsTheChosenNodeWithItsRemotePathAndTheAutoSyncChoice) {
  struct Case {
    std::vector<std::wstring> node;
    bool clearAutoSync;
    std::wstring parentPath;
    std::wstring folderName;
    std::wstring remotePath;
  };
  // The location keeps the parent with its trailing slash apart from the folder's name, and
  // GetPath joins them: "/docs/" and "drafts" give "/docs/drafts". For the filespace itself the
  // name is empty and the path is "/".
  const Case cases[] = {
      {{L"acme", L"projects"}, false, L"/", L"", L"/"},
      {{L"acme", L"projects", L"docs"}, true, L"/", L"docs", L"/docs"},
      {{L"acme", L"projects", L"docs", L"drafts"}, false, L"/docs/", L"drafts", L"/docs/drafts"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.remotePath);
    Open();
    Select(test.node);
    if (test.clearAutoSync) {
      ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dlg::kAutoSyncId));
    }
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    // The result is read only after DoModal has returned, and before Close, as the dialog object
    // still holds it.
    ASSERT_EQ(Returned(), UiKit::kResultOk);
    const Dlg::TPathData expected{
        L"o1", L"acme", L"projects", L"projects title", L"EDITOR", {L"f2", test.parentPath, test.folderName}};
    EXPECT_EQ(dialog->GetResult(), expected);
    EXPECT_EQ(dialog->GetResult().location.GetPath(), test.remotePath);
    // The choice is on when the dialog opens, so a single click turns it off.
    EXPECT_EQ(dialog->IsAutoSync(), !test.clearAutoSync);
    // The manager's form of the result: it carries the joined path in place of the separate parent
    // and name.
    const HVXUi::FolderChoice choice{L"f2",     test.remotePath,    L"acme", L"projects", L"projects title",
                                     L"EDITOR", !test.clearAutoSync};
    EXPECT_EQ(dialog->GetFolderChoice(), choice);
    Close();
  }
}

TEST_F(SelectFolderTest, AListingFailureIsShownOnceAndAFolderThatIsGoneReloadsItsParent) {
  // Only the listing of "/art" fails; the filespace above it still lists normally.
  service->SetFailure(L"Dir", L"/art", "ACCESS_DENIED");
  user.QueueAnswer(UiKit::kResultOk);
  Open();
  Expand({L"acme", L"projects"});
  Expand({L"acme", L"projects", L"art"});
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_NE(user.Boxes()[0]->GetText().find(L"ACCESS_DENIED"), std::wstring::npos);
  // The failed folder is left without children, so the placeholder is gone as well.
  EXPECT_TRUE(ChildTexts(Find({L"acme", L"projects", L"art"})).empty());

  // "docs" went away on the service: its listing fails as not found, and "projects" is listed again.
  service->SetFolders(L"f2", L"/", {L"art"});
  // This error, unlike the refused access above, tells the dialog that what it shows is out of
  // date, so besides the box it causes a new listing of the parent.
  service->SetFailure(L"Dir", L"/docs", "FILE_DOES_NOT_EXIST");
  user.QueueAnswer(UiKit::kResultOk);
  Expand({L"acme", L"projects", L"docs"});
  Settle();
  // One more box than before: the reload of the parent shows none of its own.
  EXPECT_EQ(user.Boxes().size(), 2u);
  EXPECT_EQ(ChildTexts(Find({L"acme", L"projects"})), (std::vector<std::wstring>{L"art"}));
  const auto dirs = CallsNamed(L"Dir");
  ASSERT_GE(dirs.size(), 2u);
  // The last listing is that of the filespace's root, which is the parent of "docs".
  EXPECT_EQ(dirs.back().path, L"/");
}

TEST_F(SelectFolderTest, NewFolderListsTheNodeProposesANameAndCreatesWhatWasTyped) {
  struct Case {
    const char* name;
    std::optional<std::wstring> typed;  // nothing: Escape
    std::vector<std::wstring> made;     // the MkDir paths
    bool refused;
  };
  const Case cases[] = {
      {"Enter on the proposed name", L"New HVX Folder", {L"/docs/New HVX Folder"}, false},
      {"a typed name", L"Plans", {L"/docs/Plans"}, false},
      {"a name with a colon and a leading dash", L"-a:b", {L"/docs/-a:b"}, false},
      {"Escape", std::nullopt, {}, false},
      {"empty", L"", {}, true},
      {"dot", L".", {}, true},
      {"dot dot", L"..", {}, true},
      {"slash", L"a/b", {}, true},
      {"backslash", L"a\\b", {}, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The service lives through all cases and keeps the folders made in it, so the list is set
    // back before each one.
    service->SetFolders(L"f2", L"/docs", {L"drafts"});
    // Boxes also add up over the cases, so each case compares with the number it started from.
    const std::size_t boxes = user.Boxes().size();
    Open();
    Select({L"acme", L"projects", L"docs"});
    const std::size_t callsBefore = service->Calls().size();
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dlg::kNewFolderId));
    Settle();
    // The proposed folder is already in the tree, with its label being edited, before anything is
    // made on the service. In the row with "Plans" a single MkDir with the typed name is expected,
    // and none with the proposed one.
    const UiKit::TreeItem proposed = Find({L"acme", L"projects", L"docs", L"New HVX Folder"});
    ASSERT_NE(proposed, 0u);
    EXPECT_EQ(Control(Dlg::kTreeId)->treeEditItem, proposed);
    if (test.refused) {
      user.QueueAnswer(UiKit::kResultOk);
    }
    // The person types into the edit already open (Enter), or presses Escape.
    const auto tree = ui.Call([&] { return dialog->GetChild(Dlg::kTreeId); });
    // A text, even an empty one, ends the edit as Enter would, while the message with zeros stands
    // for Escape. The two differ in outcome: the empty name is refused with a box, Escape drops
    // the new folder silently.
    ASSERT_TRUE(test.typed ? tree->PostText(UiKit::kTreeEndEditInput, *test.typed)
                           : tree->Post({UiKit::kTreeEndEditInput, 0, 0}));
    Settle();
    std::vector<std::wstring> made;
    for (const auto& call : NewCalls(L"MkDir", callsBefore)) {
      EXPECT_EQ(call.filespaceId, L"f2");
      made.push_back(call.path);
    }
    EXPECT_EQ(made, test.made);
    EXPECT_EQ(user.Boxes().size(), boxes + (test.refused ? 1u : 0u));
    // The reload shows what the service has, and selects the new folder.
    std::vector<std::wstring> expected{L"drafts"};
    if (!test.made.empty()) {
      expected.push_back(*test.typed);
      // The tree sorts without regard to case, so the expectation must too: "Plans" belongs after
      // "drafts", although by character codes the capital would come first.
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return Platform::CompareNoCase(a.data(), a.size(), b.data(), b.size()) < 0;
      });
      EXPECT_EQ(Control(Dlg::kTreeId)->treeSelection, Find({L"acme", L"projects", L"docs", *test.typed}));
    }
    // After Escape or a refused name only "drafts" may be left; the proposed item must have gone
    // again.
    EXPECT_EQ(ChildTexts(Find({L"acme", L"projects", L"docs"})), expected);
    CancelAndClose();
  }
}

TEST_F(SelectFolderTest, RenameMovesTheFolderOnTheServiceAndTheMenuOffersItForFoldersOnly) {
  Open();
  Expand({L"acme", L"projects", L"docs"});
  // The menu: nothing for an organization, no rename for a filespace, both for a folder.
  ASSERT_TRUE(user.RightClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, Find({L"acme"})));
  Settle();
  // No menu at all was opened, rather than an empty one.
  EXPECT_TRUE(user.Menus().empty());
  ASSERT_TRUE(user.RightClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, Find({L"acme", L"projects"})));
  Settle();
  ASSERT_EQ(user.Menus().size(), 1u);
  EXPECT_EQ(user.Menus()[0]->GetItems(),
            (std::vector<UiKit::MenuItem>{UiKit::MenuItem::Command(1057, L"Create new folder")}));

  // The pick is queued before the right click that opens the menu.
  user.QueueMenuPick(Dlg::kRenameFolderCommand);
  const UiKit::TreeItem drafts = Find({L"acme", L"projects", L"docs", L"drafts"});
  ASSERT_TRUE(user.RightClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, drafts));
  Settle();
  ASSERT_EQ(user.Menus().size(), 2u);
  EXPECT_EQ(user.Menus()[1]->GetItems().size(), 2u);
  // Choosing the command only opens the label for editing; the service is asked when the edit
  // ends.
  EXPECT_EQ(Control(Dlg::kTreeId)->treeEditItem, drafts);
  ASSERT_TRUE(user.EditTreeLabel(desktop, dialog->GetId(), Dlg::kTreeId, drafts, L"final"));
  Settle();
  // Both paths are complete, and only the last part differs: the folder stays under "/docs".
  EXPECT_EQ(CallsNamed(L"Ren"),
            (std::vector<FakeFolderService::Call>{{L"Ren", L"f2", L"/docs/drafts", L"/docs/final"}}));
  EXPECT_EQ(ChildTexts(Find({L"acme", L"projects", L"docs"})), (std::vector<std::wstring>{L"final"}));

  // A refused name never reaches the service.
  user.QueueAnswer(UiKit::kResultOk);
  ASSERT_TRUE(user.EditTreeLabel(desktop, dialog->GetId(), Dlg::kTreeId,
                                 Find({L"acme", L"projects", L"docs", L"final"}), L".."));
  Settle();
  // Still the one call from the rename that succeeded; the refused name shows up only as a message
  // box.
  EXPECT_EQ(CallsNamed(L"Ren").size(), 1u);
  EXPECT_EQ(user.Boxes().size(), 1u);
}

TEST_F(SelectFolderTest, ATypedPathOpensEachPartInTurnAndStopsAtTheFirstMiss) {
  struct Case {
    std::wstring typed;
    std::vector<std::wstring> selected;
  };
  // The second row shows how loosely the text is read: blanks at the ends, a doubled slash, a
  // closing slash and the case of letters make no difference. In the third, "nothing" is not
  // found, so "acme" stays selected and "docs" is not looked for.
  const Case cases[] = {
      {L"acme/projects/docs", {L"acme", L"projects", L"docs"}},
      {L"  ACME//Projects/docs/drafts/ ", {L"acme", L"projects", L"docs", L"drafts"}},
      {L"acme/nothing/docs", {L"acme"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.typed);
    Open();
    // The walk waits for each listing, completing on the fake's thread, before it looks for the next part.
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), Dlg::kLocationId, test.typed));
    // One pass of waiting would not be enough, as the listing of each part is begun only after the
    // one before has completed.
    Settle();
    EXPECT_EQ(Control(Dlg::kTreeId)->treeSelection, Find(test.selected));
    // The typed text stays as typed.
    EXPECT_EQ(Control(Dlg::kLocationId)->text, test.typed);
    CancelAndClose();
  }
}

TEST_F(SelectFolderTest, OkWaitsWhileAListingIsPendingAndTheLoadingImageTurns) {
  Open();
  Select({L"acme", L"projects"});
  service->HoldListings(true);
  StartExpand({L"acme", L"Archive"});
  ASSERT_TRUE(service->WaitForHeld(1, kWait));
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  // The chosen node is a valid one, so the button itself is no obstacle; only the listing still
  // held for "Archive" can keep the dialog open.
  Select({L"acme", L"projects"});
  const UiKit::TreeItem placeholder = Find({L"acme", L"Archive", L"Reading..."});
  auto iconOf = [&](UiKit::TreeItem item) {
    for (const auto& node : Items()) {
      if (node.item == item) return node.icon;
    }
    return -1;
  };
  const int before = iconOf(placeholder);
  user.AdvanceClock(Dlg::kAnimationPeriod);
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  // The loading image runs through the icons from base + 4 to base + 11. One period moves it one
  // step on, and from base + 11 it goes back to base + 4.
  EXPECT_EQ(iconOf(placeholder), before == Dlg::kImageIconBase + 11 ? Dlg::kImageIconBase + 4 : before + 1);

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  // Without waiting until the click has been handled, the next check could pass simply because the
  // dialog had not got to it yet.
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  EXPECT_FALSE(HasReturned());
  service->ReleaseListings();
  Settle();
  // With no listing left, a new click ends the dialog at once.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  EXPECT_EQ(Returned(), UiKit::kResultOk);
  EXPECT_EQ(dialog->GetResult().filespaceName, L"projects");
}

TEST_F(SelectFolderTest, EveryWayOutAbortsTheListingsAndReturnsOnlyOnceAllHaveEnded) {
  enum class Way { kCancel, kCloseBox, kLogOff };
  struct Case {
    const char* name;
    Way way;
  };
  // A log-off ends the manager's open dialogs from another thread.
  const Case cases[] = {{"Cancel", Way::kCancel}, {"the close box", Way::kCloseBox}, {"a log-off", Way::kLogOff}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Open();
    // Set only after Open, which needs the listing of the filespaces to complete.
    service->HoldListings(true);
    StartExpand({L"acme", L"projects"});
    StartExpand({L"acme", L"Archive"});
    StartExpand({L"Beta", L"shared"});
    // All three listings have to be with the service before the way out is taken, as the number of
    // aborts is checked against them.
    ASSERT_TRUE(service->WaitForHeld(3, kWait));
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
    // The counter runs on over the cases, so only the difference says something about this one.
    const std::size_t abortsBefore = service->AbortCount();

    switch (test.way) {
      case Way::kCancel: ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel)); break;
      case Way::kCloseBox: ASSERT_TRUE(user.Close(desktop, dialog->GetId())); break;
      // Called directly from the test's thread, not through `ui`, as a log-off would do it.
      case Way::kLogOff: dialog->EndDialog(UiKit::kResultCancel); break;
    }
    // The listings are ended one by one: the dialog is checked with 3, 2 and then 1 of them still
    // running, and only the last release lets it return. The number of aborts stays at three more
    // than before, so none is asked for twice.
    for (int released = 0; released < 3; ++released) {
      // Each still-running listing was asked to abort, and the dialog waits for it.
      ASSERT_TRUE(TestSupport::Eventually([&] { return service->AbortCount() == abortsBefore + 3; }, kWait));
      ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
      EXPECT_FALSE(HasReturned()) << released << " listings ended";
      // The return value is the number released, which confirms that a listing was still being
      // held at this step.
      ASSERT_EQ(service->ReleaseListings(1), 1u);
    }
    EXPECT_EQ(Returned(), UiKit::kResultCancel);
    // Otherwise the listings begun by the next case would be held as well.
    service->HoldListings(false);

    // A completion that comes after the dialog is gone touches nothing (ASan watches the freed dialog).
    auto begun = service->Begun();
    ui.Call([&] { dialog->Destroy(); });
    // Watches the dialog without keeping it alive, to show that neither the listings nor the tasks
    // hold on to it.
    const std::weak_ptr<Dlg> gone = dialog;
    dialog.reset();
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
    // The presenter's thread may still hold the dialog for a moment, taking its last snapshot.
    EXPECT_TRUE(TestSupport::Eventually([&] { return gone.expired(); }, kWait));
    // Reports completion once more for the last listing, from a thread of its own, as the service
    // would, although the dialog that began it no longer exists.
    std::thread late([&] { begun.back().second->OnComplete(begun.back().first.get(), Common::kCompletedElsewhere); });
    late.join();
    ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
    // Only the promise is renewed here, since the dialog has been destroyed and let go above;
    // Close does all of this for the other tables.
    result = {};
  }
}

TEST_F(SelectFolderTest, TheServerEditionListsWithPlainCalls) {
  service->SetServerEdition(true);
  Open();
  EXPECT_EQ(ChildTexts(0), (std::vector<std::wstring>{L"acme", L"Beta", L"zeta"}));
  Expand({L"acme", L"projects"});
  EXPECT_EQ(ChildTexts(Find({L"acme", L"projects"})), (std::vector<std::wstring>{L"art", L"docs", L"Reading..."}));
  // The tree looks the same as with the other edition, but no listing was begun in the background:
  // the folders came from the one direct Dir call checked next.
  EXPECT_TRUE(service->Begun().empty());
  EXPECT_EQ(CallsNamed(L"Dir"), (std::vector<FakeFolderService::Call>{{L"Dir", L"f2", L"/", L""}}));
}

TEST_F(SelectFolderTest, NothingIsListedWhileNobodyIsLoggedIn) {
  Open();
  // Logged off only after Open, so the filespaces are in the tree and there is something to
  // expand.
  service->SetLoggedIn(false);
  Expand({L"acme", L"projects"});
  EXPECT_TRUE(CallsNamed(L"Dir").empty());
  service->SetLoggedIn(true);
  // Expanding the same node again now does list it, so the attempt made while logged off was not
  // taken as done. The count of 1 covers both attempts.
  Expand({L"acme", L"projects"});
  EXPECT_EQ(CallsNamed(L"Dir").size(), 1u);
}

}  // namespace SelectFolderTests
}  // namespace ManagerUiTests
