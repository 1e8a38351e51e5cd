// What file and folder nodes ask the manager about their entry (existence, rename, delete), how every
// failure is shown, and the two questions of a folder's background menu.

#include <stdexcept>

#include "ipc/AppStrings.h"
#include "ipc/NamedPipe.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/explorer/EntryOperations.h"
#include "shell/explorer/ErrorDisplay.h"
#include "shell/explorer/FolderMenuItems.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/ExpectThrows.h"
#include "usertext/system/SystemFailureText.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using Boxes = std::vector<IpcTest::RecordingDesktopServices::Box>;

// The two answers LogIn chooses between. The logged-off one has false and five empty strings, so a
// test that runs with it gives the client no member to act for.
const CHVXResIsLogged kLoggedIn(true, L"member-1", L"org-1", L"acme", L"Acme Inc.");
const CHVXResIsLogged kLoggedOff(false, L"", L"", L"", L"");
// A window handle used only as a number. Nothing is stored at that address, so it must not be
// dereferenced; the recorded boxes give it back as 0x5A17 in their owner field.
const void* const kOwner = reinterpret_cast<const void*>(0x5A17);

class EntryOperationsTest : public ExplorerFixture {
 protected:
  // Members are initialised before this body runs, so the client is made first and the manager is
  // started after it. The first request comes only in the test itself, when both are there.
  EntryOperationsTest() {
    m_manager.Start();
    // The entry begins with the same name as m_location. After a rename the two can differ, which
    // is how the tests tell which of them was changed.
    m_record.entry.entryName = L"old.txt";
  }
  // Sets the standing answer to the login question and may be called again within a test to switch
  // sides, as the existence and unusable name tests do.
  void LogIn(bool loggedIn) {
    m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::IsLogged>>(loggedIn ? kLoggedIn : kLoggedOff);
  }
  // The requests the fake received other than the login questions.
  std::vector<std::shared_ptr<const CHVXRequestBase>> Requests() {
    std::vector<std::shared_ptr<const CHVXRequestBase>> requests;
    for (const auto& request : m_manager.Journal()) {
      // typeid on the dereferenced pointer gives the class of the actual request, not of the base.
      // Login questions are dropped here so that the tests can count just the requests an
      // operation makes, however often it asks who is logged in.
      if (typeid(*request) != typeid(CHVXReqNoParams<PipeTag::IsLogged>)) {
        requests.push_back(request);
      }
    }
    return requests;
  }
  const Boxes& ErrorBoxes() const { return m_desktop.desktop->errorBoxes; }

  IpcTest::ScopedRecordingDesktop m_desktop;
  std::unique_ptr<CHVXClientManager> m_client = MakeClient();
  const EntryLocation m_location{L"fs-1", L"/docs/", L"old.txt"};
  // The record holds the address of m_location, so both must live equally long. The location
  // supplies the filespace and the old path; the second part is the entry, which starts out empty
  // and gets its name in the constructor.
  DirEntryRecord m_record{&m_location, {}};
};

TEST_F(EntryOperationsTest, AnEntryExistsOnlyWhenTheManagerHasAMemberAndSaysSo) {
  struct Case {
    const char* name;
    bool loggedIn;
    std::function<FakeManager::Reply()> answer;
    bool expected;
  };
  const std::vector<Case> cases{
      {"exists", true,
       [] { return FakeManager::Reply::Answer(std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(true)); },
       true},
      {"gone", true,
       [] { return FakeManager::Reply::Answer(std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(false)); },
       false},
      {"error answer", true, [] { return FakeManager::Reply::Error(L"no such filespace"); }, false},
      {"another class", true, [] { return FakeManager::Reply::Answer(std::make_shared<CHVXResIsPathInMirror>()); },
       false},
      {"nobody logged in", false,
       [] { return FakeManager::Reply::Answer(std::make_shared<CHVXResBool<PipeTag::CheckPathExistence>>(true)); },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The journal is emptied for each case, because the request count below must cover this case
    // alone.
    m_manager.ClearJournal();
    LogIn(test.loggedIn);
    // The handler keeps a reference to an element of cases. The vector lives to the end of the
    // test body, so the handler left by the last pass still refers to a live element when the
    // manager is stopped.
    m_manager.On<CHVXReqCheckPathExistence>([&test](const CHVXRequestBase&) { return test.answer(); });
    EXPECT_EQ(ValidateEntry(*m_client, m_record, true), test.expected);
    const auto requests = Requests();
    // With nobody logged in the fake would still answer true. The count of 0 shows that false
    // comes from the login check and that the path is not asked about at all.
    ASSERT_EQ(requests.size(), test.loggedIn ? 1u : 0u);
    if (test.loggedIn) {
      // A cast to a reference throws std::bad_cast on another class, so a wrong request fails here
      // before its fields are read. The path is the folder "/docs/" joined with "old.txt", and the
      // true passed to ValidateEntry arrives as m_isFile.
      const auto& asked = dynamic_cast<const CHVXReqCheckPathExistence&>(*requests[0]);
      EXPECT_EQ(asked.m_filespaceId, L"fs-1");
      EXPECT_EQ(asked.m_path, L"/docs/old.txt");
      EXPECT_TRUE(asked.m_isFile);
    }
  }
  // Without a manager at all.
  m_manager.Stop();
  // With the manager stopped the call must return false and not let the connection failure out as
  // an exception.
  EXPECT_FALSE(ValidateEntry(*m_client, m_record, false));
  EXPECT_TRUE(ErrorBoxes().empty()) << "existence questions never show anything";
}

TEST_F(EntryOperationsTest, ARenameSendsTheOldAndNewPathsAndTakesTheNewNameWhileTheLocationKeepsTheOld) {
  LogIn(true);
  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(CHVXResNoResult<PipeTag::RenMethod>());
  // The second pass starts with the entry already called "new name.txt", while the location still
  // says "old.txt". It therefore sends "/docs/old.txt" for both paths.
  for (const std::wstring name : {L"new name.txt", L"old.txt"}) {  // the same name is sent all the same
    m_manager.ClearJournal();
    ASSERT_TRUE(RenameEntry(*m_client, m_record, name, kOwner));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = dynamic_cast<const CHVXReqFSpacePathPath<PipeTag::RenMethod>&>(*requests[0]);
    EXPECT_EQ(sent.m_filespaceId, L"fs-1");
    // The old path is built from the location, not from the entry's current name. If it came from
    // the entry, the second pass would send "/docs/new name.txt" here.
    EXPECT_EQ(sent.m_path, L"/docs/old.txt");
    EXPECT_EQ(sent.m_path2, L"/docs/" + name);
    EXPECT_EQ(m_record.entry.entryName, name);
    EXPECT_EQ(m_location.name, L"old.txt");
  }
  EXPECT_TRUE(ErrorBoxes().empty());
}

TEST_F(EntryOperationsTest, ARenameToAnUnusableNameIsRefusedWithoutARequest) {
  LogIn(true);
  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(CHVXResNoResult<PipeTag::RenMethod>());
  // One name for each of the nine refused symbols, so each pass must add exactly one box. The
  // manager is set to accept renames, so a refusal can only come from the client's side.
  for (const wchar_t* name : {L"a:b", L"a/b", L"a\\b", L"a*b", L"a?b", L"a\"b", L"a<b", L"a>b", L"a|b"}) {
    EXPECT_FALSE(RenameEntry(*m_client, m_record, name, kOwner));
  }
  EXPECT_EQ(ErrorBoxes().size(), 9u);
  for (const auto& box : ErrorBoxes()) {
    EXPECT_EQ(box.text, L"File or folder name contains invalid symbols");
    EXPECT_EQ(box.caption, L"HVX Dazozuvi");
    EXPECT_EQ(box.owner, 0x5A17);
  }
  // An empty name, or nobody logged in: refused without a word.
  EXPECT_FALSE(RenameEntry(*m_client, m_record, L"", kOwner));
  LogIn(false);
  EXPECT_FALSE(RenameEntry(*m_client, m_record, L"fine.txt", kOwner));
  // The journal was not cleared in this test, so this covers the nine bad names, the empty name
  // and the logged-off attempt together.
  EXPECT_TRUE(Requests().empty());
  // Still the nine from the loop: the last two refusals return false without adding a box.
  EXPECT_EQ(ErrorBoxes().size(), 9u);
  EXPECT_EQ(m_record.entry.entryName, L"old.txt");
}

TEST_F(EntryOperationsTest, ARenameThatTheManagerRefusesShowsItsTextAndKeepsTheName) {
  LogIn(true);
  m_manager.On<CHVXReqFSpacePathPath<PipeTag::RenMethod>>(
      [](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"An entry named new.txt exists"); });
  EXPECT_FALSE(RenameEntry(*m_client, m_record, L"new.txt", kOwner));
  ASSERT_EQ(ErrorBoxes().size(), 1u);
  EXPECT_EQ(ErrorBoxes()[0].text, L"An entry named new.txt exists");
  EXPECT_EQ(ErrorBoxes()[0].owner, 0x5A17);
  // The entry takes a new name only after the manager has accepted it. Changing it earlier would
  // leave the node showing a name that the filespace does not have.
  EXPECT_EQ(m_record.entry.entryName, L"old.txt");
}

TEST_F(EntryOperationsTest, ADeleteSendsTheFullPathAndPassesFailuresOn) {
  // LogIn is not called here, unlike in the rename tests; the delete gets through without a login
  // answer being set up.
  m_manager.AnswerAlways<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>(CHVXResNoResult<PipeTag::DelMethod>());
  DeleteEntry(*m_client, m_record);
  const auto sent = OnlyRequest<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>();
  EXPECT_EQ(sent->m_filespaceId, L"fs-1");
  // The request takes a list of paths, and a single entry is sent as a list of one.
  EXPECT_EQ(sent->m_paths, std::vector<std::wstring>{L"/docs/old.txt"});

  m_manager.On<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>(
      [](const CHVXRequestBase&) { return FakeManager::Reply::Error(L"Access denied"); });
  TestSupport::ExpectThrows<ExErrorResponse>(
      [&] { DeleteEntry(*m_client, m_record); },
      [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"Access denied"); });
  // The new standing answer takes the place of the error handler above. An answer of a class that
  // does not belong to the request becomes an internal error with reason 6, not a silent success.
  m_manager.AnswerAlways<CHVXReqFSpaceMultiplePath<PipeTag::DelMethod>>(CHVXResIsPathInMirror());
  TestSupport::ExpectThrows<ExInternalError>([&] { DeleteEntry(*m_client, m_record); },
                                             [](const ExInternalError& e) { EXPECT_EQ(e.GetReason(), 6); });
  EXPECT_TRUE(ErrorBoxes().empty()) << "a delete leaves showing to its caller";
}

TEST(ShowExceptionTest, TheManagersTextAStoppedManagerTheUserTextOfTheClassOrTheFallbackNamingTheClass) {
  IpcTest::ScopedRecordingDesktop desktop;
  CRegistryAccessor::instance()->TryDeleteMachineValue(L"URL");
  ShowException(kOwner, ExErrorResponse(L"The filespace is full", "QUOTA"));
  ShowException(nullptr, ExInternalError(6, "Dir"));
  // A class the folder tree has no text for (the web client's failures reach it as the manager's answers).
  ShowException(nullptr, std::runtime_error("odd"));
  // The manager ended the connection before its answer, or before a request could be written to it.
  ShowException(nullptr, ExInternalError(5, 0));
  ShowException(nullptr, ExPipe(ExPipe::kWrite, 232));
  const Boxes& boxes = desktop.desktop->errorBoxes;
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].text, L"The filespace is full");
  EXPECT_EQ(boxes[0].owner, 0x5A17);
  // The expected text is computed by the same function, so the wording can change without touching
  // this test. What is checked is that reason 6 goes through that function, whereas reason 5 below
  // gets the text for a stopped manager.
  EXPECT_EQ(boxes[1].text, SystemFailureToUserText(ExInternalError(6, "Dir")));
  // A null owner is recorded as kNoWindow, so a box can be shown without a window behind it.
  EXPECT_EQ(boxes[1].owner, kNoWindow);
  EXPECT_EQ(boxes[2].text, L"Can't perform required operation (std::runtime_error, what = 'odd')");
  EXPECT_EQ(boxes[3].text, L"HVX Dazozuvi stopped before it answered. Please try again");
  EXPECT_EQ(boxes[4].text, boxes[3].text);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, L"HVX Dazozuvi");
  }
}

TEST(FolderMenuItemsTest, CopyIsFoundAndTheLinkAndDeletedItemsGoByTheirExactTexts) {
  NSEKit::CShellMenu menu;
  // Seven items are added in all. Two share the text "Get &link", and two differ only in the
  // ampersand of "Show &deleted files", to show that the text is compared exactly and that each
  // match is removed, not just the first.
  menu.AddItem(L"&Open", L"open", L"");
  menu.AddItem(L"Get &link", L"getlink", L"");
  menu.AddSeparator();
  menu.AddItem(L"Show &deleted files", L"showdeleted", L"");
  menu.AddItem(L"Show deleted files", L"other", L"");
  menu.AddItem(L"Get &link", L"getlink", L"");
  EXPECT_FALSE(HasMenuItemText(menu));
  menu.AddItem(L"&Copy", L"copy", L"");
  EXPECT_TRUE(HasMenuItemText(menu));

  RemoveLinkAndDeletedItems(menu);
  std::vector<std::wstring> verbs;
  for (std::size_t i = 0; i < menu.GetCount(); ++i) {
    verbs.push_back(menu.GetItem(i).GetVerb());
  }
  // Three of the seven are gone: both link items and the deleted-files item with the ampersand.
  // The empty verb is the separator, which stays, as does "other", whose text has no ampersand.
  EXPECT_EQ(verbs, (std::vector<std::wstring>{L"open", L"", L"other", L"copy"}));
}

}  // namespace
}  // namespace ExplorerTest
