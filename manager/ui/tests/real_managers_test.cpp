// The manager's dialogs on the real manager of each edition: the folder chooser lists, creates and renames
// through CHVXManager against the web stand-in (desktop edition) and the double of the sync service (server
// edition); each edition's login logs the real manager in; the server edition's log window empties the
// service's log.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/RegistryAccessor.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/HVXManagerForQuillon.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/ServerEditionFixture.h"
#include "manager/core/tests/StandInManager.h"
#include "manager/ui/LoginDialog.h"
#include "manager/ui/QuillonLogin.h"
#include "manager/ui/SelectFilespaceFolderDlg.h"
#include "manager/ui/ViewSyncLogDlg.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/UserFolders.h"
#include "ui/testing/MemorySecretStore.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace RealManagersTests {
namespace {

using namespace std::chrono_literals;
using Dlg = ManagerUi::CHVXSelectFilespaceFolderDlg;
using State = HvxTesting::QuillonServiceDouble::State;
using TestSupport::Eventually;

constexpr std::chrono::milliseconds kWait = 20s;
constexpr char kPassword[] = "Pw-windows-3141";
constexpr char kFilespace[] = "33333333-3333-3333-3333-333333333333";
constexpr wchar_t kServerFilespace[] = L"fs-1";

// The names of the folders the service lists in `folder` of the chooser's filespace.
using FoldersOnService = std::function<std::vector<std::wstring>(const std::wstring& folder)>;

// The desktop edition against the web stand-in: Alice of Acme with the filespace "projects", which holds
// the folder "/docs". Nobody is logged in yet.
class DesktopEdition {
 public:
  DesktopEdition() {
    Testing::SeedAliceWithProjects(m_service.Model(), kPassword, kFilespace);
    m_service.Model().SeedFile(kFilespace, "/docs/readme.txt", "read me");
    ManagerTesting::UseStandIn(m_service);
    ManagerTesting::StoreTestSettings();
    CHVXManagerForHVXE::Parts parts;
    parts.clientSettings = ManagerTesting::TrustingStandIn(m_service);
    parts.locator = [] { return std::shared_ptr<IManagerEvents>(); };
    edition = std::make_shared<CHVXManagerForHVXE>(m_ui, CHVXManagerForHVXE::Timing{}, std::move(parts));
    const std::shared_ptr<IHVXManager> made = edition;
    manager = std::make_shared<CHVXManager>(CHVXManager::Editions{[made] { return made; }, {}}, m_ui);
  }
  ~DesktopEdition() { manager->Stop(); }

  void LogIn() { edition->Login(L"alice", L"acme", Common::FromUtf8(kPassword), false); }
  FoldersOnService Folders() {
    return [this](const std::wstring& folder) {
      std::vector<std::wstring> names;
      for (const auto& child :
           m_service.Model().List("alice", kFilespace, Common::ToUtf8(folder), false, true).children) {
        if (child.isFolder) {
          names.push_back(Common::FromUtf8(child.name));
        }
      }
      return names;
    };
  }

 private:
  TestSupport::ScopedUserFolders m_home;
  ScopedQuillonEditionForTest m_scope{false};
  Testing::WebStandIn m_service;
  const std::shared_ptr<HVXUiTesting::ScriptedUserInterface> m_ui =
      std::make_shared<HVXUiTesting::ScriptedUserInterface>();

 public:
  std::shared_ptr<CHVXManagerForHVXE> edition;
  std::shared_ptr<CHVXManager> manager;
};

// The server edition: the process's manager built as the start-up builds it, on the double of a running
// sync service logged in as "server-7" of "acme", whose filespace "projects" holds the folder "/docs". The
// manager's own login at start has ended when the constructor returns.
class ServerEdition : private ManagerTesting::ServerEditionFixture {
 public:
  ServerEdition() {
    m_service.Update([](State& state) {
      state = ManagerTesting::LoggedInService();
      HVXClient::Records::Filespace projects;
      projects.orgId = L"org-1";
      projects.orgShortname = L"acme";
      projects.orgDisplayName = L"Acme Ltd";
      projects.fileSpaceId = kServerFilespace;
      projects.shortname = L"projects";
      projects.title = L"Projects";
      projects.authority = L"OWNER";
      state.filespaces.filespaces = {projects};
      HVXClient::Records::DirEntry docs;
      docs.type = HVXClient::Records::DirEntry::kFolder;
      docs.entryName = L"docs";
      state.listings[{kServerFilespace, L"/"}].entries = {docs};
      state.listings[{kServerFilespace, L"/docs"}];
    });
    StartService();
    m_timing.frontEnd.keepAlive = std::chrono::minutes(10);
    CHVXManagerForQuillon::Parts parts;
    parts.service = m_client;
    parts.starter = m_starter;
    manager = CHVXManager::Create(CHVXManager::Editions{{},
                                                        [this, parts]() -> std::shared_ptr<IHVXManager> {
                                                          return std::make_shared<CHVXManagerForQuillon>(m_ui, m_timing,
                                                                                                         parts);
                                                        }},
                                  m_ui);
    edition = std::dynamic_pointer_cast<CHVXManagerForQuillon>(manager->GetEdition());
    EXPECT_TRUE(Eventually([&] { return edition->IsLoggedNoWait(); }, kWait)) << "the login at start";
  }
  ~ServerEdition() {
    manager->Stop();
    edition.reset();
    manager.reset();
    CHVXManager::Release();
    m_service.Stop();
  }

  HvxTesting::QuillonServiceDouble& Service() { return m_service; }
  std::shared_ptr<HVXUi::IQuillonLoginService> LoginService() {
    return HVXUi::MakeQuillonLoginService(*edition, m_client, m_starter);
  }
  FoldersOnService Folders() {
    return [this](const std::wstring& folder) {
      std::vector<std::wstring> names;
      const State state = m_service.GetState();
      if (const auto listed = state.listings.find({kServerFilespace, folder}); listed != state.listings.end()) {
        for (const auto& entry : listed->second.entries) {
          names.push_back(entry.entryName);
        }
      }
      return names;
    };
  }

 private:
  TestSupport::ScopedUserFolders m_home;
  ScopedQuillonEditionForTest m_scope{true};
  const std::shared_ptr<HVXUiTesting::ScriptedUserInterface> m_ui =
      std::make_shared<HVXUiTesting::ScriptedUserInterface>();
  CHVXManagerForQuillon::Timing m_timing;

 public:
  std::shared_ptr<CHVXManager> manager;
  std::shared_ptr<CHVXManagerForQuillon> edition;
};

class RealManagersTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  ~RealManagersTest() override {
    for (const auto& window : desktop.TopLevelWindows()) {
      ui.Call([&] { window->Destroy(); });
    }
  }

  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  // Runs the dialog modal on the test's user-interface thread.
  template <class D>
  std::future<int> RunModal(const std::shared_ptr<D>& dialog) {
    auto result = std::make_shared<std::promise<int>>();
    ui.Run([dialog, result] { result->set_value(dialog->DoModal()); });
    return result->get_future();
  }

  // ---- the chooser's tree ----
  std::vector<UiKit::TreeNodeSnapshot> Items(const Dlg& dialog) {
    const auto tree = user.ReadControl(desktop, dialog.GetId(), Dlg::kTreeId);
    return tree ? tree->treeItems : std::vector<UiKit::TreeNodeSnapshot>();
  }
  // The item reached by the texts from the top; 0 when there is none.
  UiKit::TreeItem Find(const Dlg& dialog, const std::vector<std::wstring>& texts) {
    UiKit::TreeItem parent = 0;
    for (const auto& text : texts) {
      const auto items = Items(dialog);
      const auto found = std::find_if(items.begin(), items.end(),
                                      [&](const auto& item) { return item.parent == parent && item.text == text; });
      if (found == items.end()) {
        return 0;
      }
      parent = found->item;
    }
    return parent;
  }
  // Waits until the node shows; its item.
  UiKit::TreeItem WaitFor(const Dlg& dialog, const std::vector<std::wstring>& texts) {
    UiKit::TreeItem item = 0;
    if (!Eventually([&] { return (item = Find(dialog, texts)) != 0; }, kWait)) {
      std::string shown;
      for (const auto& node : Items(dialog)) {
        shown += " [" + Common::ToUtf8(node.text) + (node.expanded ? " open" : "") + "]";
      }
      for (const auto& box : user.Boxes()) {
        shown += " box: " + Common::ToUtf8(box->GetText());
      }
      ADD_FAILURE() << Common::ToUtf8(texts.back()) << " does not show; the tree:" << shown;
    }
    return item;
  }
  // Opens the nodes down to the last of the texts, as a person would, each once it shows; its item.
  UiKit::TreeItem Reach(const Dlg& dialog, const std::vector<std::wstring>& texts) {
    for (std::size_t depth = 1; depth < texts.size(); ++depth) {
      WaitFor(dialog, {texts.begin(), texts.begin() + depth});
      // What the dialog began on the way (a listing's end, a reload) is over before the person clicks.
      EXPECT_TRUE(user.WaitUntilIdle(desktop, kWait));
      const UiKit::TreeItem above = WaitFor(dialog, {texts.begin(), texts.begin() + depth});
      const auto items = Items(dialog);
      const bool expanded = std::any_of(items.begin(), items.end(),
                                        [&](const auto& item) { return item.item == above && item.expanded; });
      if (above != 0 && !expanded) {
        EXPECT_TRUE(user.ExpandTreeItem(desktop, dialog.GetId(), Dlg::kTreeId, above))
            << Common::ToUtf8(texts[depth - 1]);
      }
    }
    return WaitFor(dialog, texts);
  }
  // Making or renaming a folder names the edited item at once and then lists the parent again, which
  // replaces that item: waits until the listing has filled in the node again (an item other than
  // `edited`, as items are never numbered twice) and the dialog has taken it in; that item.
  UiKit::TreeItem WaitForListed(const Dlg& dialog, const std::vector<std::wstring>& texts, UiKit::TreeItem edited) {
    UiKit::TreeItem item = 0;
    EXPECT_TRUE(Eventually([&] { return (item = Find(dialog, texts)) != 0 && item != edited; }, kWait))
        << Common::ToUtf8(texts.back()) << " was not listed again";
    EXPECT_TRUE(user.WaitUntilIdle(desktop, kWait));
    return item;
  }

  // Opens the chooser on the manager, makes "Plans" in "/docs", renames it "Final", chooses it and checks
  // each step on the service.
  void ChooseANewFolder(const std::shared_ptr<CHVXManager>& manager, const FoldersOnService& folders,
                        const std::wstring& filespaceId) {
    const auto dialog = ui.Call([&] { return desktop.Create<Dlg>(nullptr, 0, manager, L"/home/ann/work"); });
    std::future<int> returned = RunModal(dialog);

    const UiKit::TreeItem docs = Reach(*dialog, {L"acme", L"projects", L"docs"});
    ASSERT_NE(docs, 0u);
    ASSERT_TRUE(user.ClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, docs));
    Settle();

    // A new folder, named as the person types it, is made on the service.
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), Dlg::kNewFolderId));
    const UiKit::TreeItem proposed = WaitFor(*dialog, {L"acme", L"projects", L"docs", L"New HVX Folder"});
    ASSERT_TRUE(Eventually(
        [&] { return user.ReadControl(desktop, dialog->GetId(), Dlg::kTreeId)->treeEditItem == proposed; }, kWait));
    const auto tree = ui.Call([&] { return dialog->GetChild(Dlg::kTreeId); });
    ASSERT_TRUE(tree->PostText(UiKit::kTreeEndEditInput, L"Plans"));
    const UiKit::TreeItem plans = WaitForListed(*dialog, {L"acme", L"projects", L"docs", L"Plans"}, proposed);
    ASSERT_NE(plans, 0u);
    EXPECT_EQ(folders(L"/docs"), std::vector<std::wstring>{L"Plans"});

    // Renamed on the service.
    user.QueueMenuPick(Dlg::kRenameFolderCommand);
    ASSERT_TRUE(user.RightClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, plans));
    Settle();
    ASSERT_TRUE(user.EditTreeLabel(desktop, dialog->GetId(), Dlg::kTreeId, plans, L"Final"));
    const UiKit::TreeItem final = WaitForListed(*dialog, {L"acme", L"projects", L"docs", L"Final"}, plans);
    ASSERT_NE(final, 0u);
    EXPECT_EQ(folders(L"/docs"), std::vector<std::wstring>{L"Final"});
    EXPECT_TRUE(user.Boxes().empty()) << Common::ToUtf8(user.Boxes().front()->GetText());

    ASSERT_TRUE(user.ClickTreeItem(desktop, dialog->GetId(), Dlg::kTreeId, final));
    Settle();
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    ASSERT_EQ(returned.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(returned.get(), UiKit::kResultOk);
    const std::optional<HVXUi::FolderChoice> choice = dialog->GetFolderChoice();
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->filespaceId, filespaceId);
    EXPECT_EQ(choice->remoteFolder, L"/docs/Final");
    EXPECT_EQ(choice->organizationName, L"acme");
    EXPECT_EQ(choice->filespaceName, L"projects");
  }

  UiKitTesting::TaskThread ui;
};

// ---- the folder chooser ----

// The desktop edition lists asynchronously: a listing that ended must not be released inside its own
// completion, or the web transport stalls and the next folder stays at "Reading...".
TEST_F(RealManagersTest, TheChooserListsCreatesAndRenamesOnTheServiceThroughTheDesktopManager) {
  DesktopEdition edition;
  edition.LogIn();
  ASSERT_FALSE(edition.manager->IsServerEdition());
  ChooseANewFolder(edition.manager, edition.Folders(), Common::FromUtf8(kFilespace));
}

TEST_F(RealManagersTest, TheChooserListsCreatesAndRenamesThroughTheSyncServiceInTheServerEdition) {
  ServerEdition edition;
  ASSERT_TRUE(edition.manager->IsServerEdition());
  ChooseANewFolder(edition.manager, edition.Folders(), kServerFilespace);
  EXPECT_EQ(edition.Service().Received<CHVXReqFSpacePath<PipeTag::MkDirMethod>>().size(), 1u);
  const auto renames = edition.Service().Received<CHVXReqFSpacePathPath<PipeTag::RenMethod>>();
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].m_path, L"/docs/Plans");
  EXPECT_EQ(renames[0].m_path2, L"/docs/Final");
}

// Without a login the desktop manager lists nothing and says why, rather than waiting.
TEST_F(RealManagersTest, TheDesktopManagersListingsNeedALogin) {
  DesktopEdition edition;
  EXPECT_FALSE(edition.manager->IsLoggedNoWait());
  EXPECT_EQ(edition.manager->GetMemberOrganizationId(), L"");
  EXPECT_THROW(edition.manager->CreateGetFileSpaces(false), Common::ExAbort);
  EXPECT_THROW(edition.manager->Dir(Common::FromUtf8(kFilespace), L"/"), Common::ExAbort);
  ASSERT_NO_THROW(edition.LogIn());
  EXPECT_EQ(edition.manager->GetMemberOrganizationId(), L"org-1");
  HVXClient::Records::FilespaceList listed;
  ASSERT_NO_THROW(listed = edition.manager->GetFileSpaces(false));
  ASSERT_EQ(listed.filespaces.size(), 1u);
  EXPECT_EQ(listed.filespaces[0].shortname, L"projects");
}

// ---- the logins ----

// The desktop login dialog logs the desktop manager in against the service: a wrong password is refused
// and explained, the right one logs in.
TEST_F(RealManagersTest, TheLoginDialogLogsTheDesktopManagerIn) {
  DesktopEdition edition;
  const auto secrets = std::make_shared<UiKitTesting::MemorySecretStore>();
  const auto dialog = ui.Call([&] {
    return desktop.Create<HVXUi::CLoginDialog>(nullptr, 0, *edition.edition, HVXUi::DefaultLoginStores(secrets));
  });
  std::future<int> returned = RunModal(dialog);
  ASSERT_TRUE(Eventually([&] { return dialog->ReadSnapshot()->visible; }, kWait));

  const auto fill = [&](const std::wstring& password) {
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), HVXUi::CLoginDialog::kMemberIdId, L"alice"));
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), HVXUi::CLoginDialog::kOrganizationId, L"acme"));
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), HVXUi::CLoginDialog::kPasswordId, password));
  };
  fill(L"not-the-password");
  user.QueueAnswer(UiKit::kResultOk);
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  ASSERT_TRUE(Eventually([&] { return !user.Boxes().empty(); }, kWait));
  EXPECT_EQ(user.Boxes().back()->GetText(), L"The information provided does not match our records.");
  EXPECT_FALSE(edition.edition->IsLoggedNoWait());

  fill(Common::FromUtf8(kPassword));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  ASSERT_EQ(returned.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(returned.get(), UiKit::kResultOk);
  EXPECT_TRUE(edition.edition->IsLoggedNoWait());
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  edition.manager->GetMemberInfo(member);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->memberId, L"alice");
}

// The server edition's login (the main form's loop at start) takes the sync service's login over for the
// real manager after a logoff.
TEST_F(RealManagersTest, TheServerLoginLoopLogsTheServerManagerInThroughTheService) {
  ServerEdition edition;
  ASSERT_TRUE(edition.edition->Logoff(true));
  ASSERT_FALSE(edition.edition->IsLoggedNoWait());
  const std::size_t logins = edition.Service().Received<CHVXReqNoParams<PipeTag::LoginMethod>>().size();

  const HVXUi::QuillonLoginContext context{CRegistryAccessor::instance(), edition.LoginService(), {}, {}, L""};
  auto done = std::make_shared<std::promise<void>>();
  ui.Run([this, &edition, context, done] {
    HVXUi::RunServerLoginLoop(desktop, UiKit::kNoWindowId, *edition.edition, context, true);
    done->set_value();
  });
  ASSERT_EQ(done->get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(edition.edition->IsLoggedNoWait());
  EXPECT_EQ(edition.Service().Received<CHVXReqNoParams<PipeTag::LoginMethod>>().size(), logins + 1);
  EXPECT_TRUE(user.Boxes().empty());
}

// ---- the log ----

// Clear log in the server edition's log window has the sync service empty its log.
TEST_F(RealManagersTest, ClearLogInTheServerEditionsLogWindowEmptiesTheServicesLog) {
  ServerEdition edition;
  edition.Service().Update([](State& state) {
    LogEventData record;
    record.m_event.m_text = L"an event of the service";
    state.serviceLog = {record};
  });
  const auto window = ui.Call([&] {
    auto made = desktop.Create<HVXUi::CHVXViewSyncLogDlg>(nullptr, 0, *edition.edition);
    made->ShowLog();
    return made;
  });
  Settle();
  user.QueueAnswer(UiKit::kResultYes);
  ASSERT_TRUE(user.Click(desktop, window->GetId(), HVXUi::CHVXViewSyncLogDlg::kClearLogId));
  Settle();
  EXPECT_TRUE(edition.Service().GetState().serviceLog.empty());
  EXPECT_EQ(edition.Service().Received<CHVXReqClearLog>().size(), 1u);
  ASSERT_EQ(user.Boxes().size(), 1u) << "a failure was shown";
  EXPECT_EQ(user.Boxes()[0]->GetText(), L"Are you sure you want to clear the entire log?");
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace RealManagersTests
