// Every request of the client: the class and fields it sends, the answer class it takes, what an answer of
// another class, an error answer and a missing manager become, and which requests let the manager take
// the foreground.

#include <unistd.h>

#include <functional>
#include <typeindex>
#include <vector>

#include "ipc/DesktopServices.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "shell/explorer/tests/ExplorerFixture.h"
#include "testing/support/ExpectThrows.h"

namespace ExplorerTest {

using namespace Explorer;
namespace {

using TestSupport::ExpectThrows;

// Each test builds its own client with MakeClient(), scripts the manager's answers by request
// class, and then reads the journal to see what was sent.
class RequestTest : public ExplorerFixture {
 protected:
  // The manager is up before the body of each test begins, so a test that needs it absent has to
  // stop it first.
  RequestTest() { m_manager.Start(); }
};

// Each step scripts an answer, calls one method, inspects the single request it caused and clears
// the journal. Without the clearing, requests of earlier steps would still be there when the next
// one is looked up.
TEST_F(RequestTest, EachRequestSendsItsClassAndFieldsAndReturnsTheTypedAnswer) {
  const auto client = MakeClient();

  m_manager.AnswerAlways<CHVXResBool<PipeTag::GetFileSpacesMethod>>(CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>());
  EXPECT_NE(client->GetFileSpaces(true), nullptr);
  // The request for the filespaces is itself a CHVXResBool, despite the Res in its name, and its
  // m_value carries the method's argument.
  EXPECT_TRUE(OnlyRequest<CHVXResBool<PipeTag::GetFileSpacesMethod>>()->m_value);
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqDir>(CHVXResAPIMethod<PipeTag::DirMethod>());
  EXPECT_NE(client->Dir(L"fs-1", L"/a b/", CHVXReqDir::kFastDir), nullptr);
  {
    const auto dir = OnlyRequest<CHVXReqDir>();
    EXPECT_EQ(dir->m_filespaceId, L"fs-1");
    EXPECT_EQ(dir->m_path, L"/a b/");
    // The mode is compared with the plain number instead of kFastDir, so renumbering the constant
    // fails here. The resource type below is pinned in the same way.
    EXPECT_EQ(dir->m_mode, 2);
  }
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqCheckPathExistence>(CHVXResBool<PipeTag::CheckPathExistence>(true));
  EXPECT_TRUE(client->CheckPathExistence(L"fs-1", L"/a/f.txt", true)->m_value);
  {
    const auto check = OnlyRequest<CHVXReqCheckPathExistence>();
    EXPECT_EQ(check->m_filespaceId, L"fs-1");
    EXPECT_EQ(check->m_path, L"/a/f.txt");
    EXPECT_TRUE(check->m_isFile);
  }
  m_manager.ClearJournal();

  // The tag is part of the type: this class and the one with the GetProgressInfo tag below are
  // distinct, although their fields are the same, and each needs its own scripted answer.
  m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>>(CHVXResGetFileVersions());
  EXPECT_NE(client->GetFileVersions(L"fs-2", L"/v.doc"), nullptr);
  {
    const auto versions = OnlyRequest<CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>>();
    EXPECT_EQ(versions->m_filespaceId, L"fs-2");
    EXPECT_EQ(versions->m_path, L"/v.doc");
  }
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>>(CHVXResGetFileMetaData());
  EXPECT_NE(client->GetFileMetaData(L"fs-2", L"/p.jpg", L"geoable"), nullptr);
  {
    const auto metadata = OnlyRequest<CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>>();
    EXPECT_EQ(metadata->m_filespaceId, L"fs-2");
    EXPECT_EQ(metadata->m_path, L"/p.jpg");
    // The third argument travels in m_path2 even when it is no path, because the request reuses
    // the shape with two paths.
    EXPECT_EQ(metadata->m_path2, L"geoable");
  }
  m_manager.ClearJournal();

  // The two numbers differ, so an answer that came back with done and total exchanged would be
  // noticed.
  Common::Progress progress;
  progress.done = 10;
  progress.total = 40;
  m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetProgressInfo>>(CHVXResGetProgressInfo(true, progress));
  {
    const auto info = client->GetProgressInfo(L"fs-3", L"/big.iso");
    EXPECT_TRUE(info->m_found);
    EXPECT_EQ(info->m_progress.done, 10);
    EXPECT_EQ(info->m_progress.total, 40);
    const auto request = OnlyRequest<CHVXReqFSpacePath<PipeTag::GetProgressInfo>>();
    EXPECT_EQ(request->m_filespaceId, L"fs-3");
    EXPECT_EQ(request->m_path, L"/big.iso");
  }
  m_manager.ClearJournal();

  // The two flags have opposite values and one file name contains a colon, so exchanged flags or a
  // name cut at the colon would make the comparison fail.
  const TUploadData upload(77, L"fs-4", L"/target/", L"HVX Dazozuvi/Org/Space/target", true,
                           {L"/home/u/a.txt", L"/home/u/b:c"}, L"/run/user/0/stage", false);
  m_manager.AnswerAlways<CHVXReqUploadFiles>(CHVXResNoResult<PipeTag::UploadFiles>());
  client->UploadFiles(upload);
  // The whole structure is compared at once, so a field added to TUploadData is covered here only
  // if its equality operator includes it.
  EXPECT_EQ(OnlyRequest<CHVXReqUploadFiles>()->m_data, upload);
  m_manager.ClearJournal();

  // Source and target differ in id, path and location, which makes an exchange of the two sides
  // visible.
  const TCopyMoveData copy(78, L"fs-5", L"/from/", L"fs-6", L"/to/", L"Org/Five/from", L"Org/Six/to",
                           {HVXClient::BatchCopyMoveEntryName(L"x.txt", {}, L"x.txt")}, TCopyMoveData::Move);
  m_manager.AnswerAlways<CHVXReqCopyMove>(CHVXResNoResult<PipeTag::CopyMove>());
  client->CopyMove(copy);
  EXPECT_EQ(OnlyRequest<CHVXReqCopyMove>()->m_data, copy);
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqGetResourceACLLevel>(CHVXResGetResourceACLLevel(5));
  // The level comes back as a plain number taken out of the answer, while methods such as Dir
  // return the answer object.
  EXPECT_EQ(client->GetResourceACLLevel(L"fs-7", CHVXReqGetResourceACLLevel::kFilespace), 5);
  {
    const auto level = OnlyRequest<CHVXReqGetResourceACLLevel>();
    EXPECT_EQ(level->m_resourceId, L"fs-7");
    EXPECT_EQ(level->m_resourceType, 1);
  }
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqDeleteFileSpace>(CHVXResNoResult<PipeTag::DeleteFileSpaceMethod>());
  client->DeleteFileSpace(L"fs-8");
  EXPECT_EQ(OnlyRequest<CHVXReqDeleteFileSpace>()->m_filespaceId, L"fs-8");
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqCreateFilespace>(CHVXResNoResult<PipeTag::SetFileSpaceMethod>());
  client->CreateFilespace(L"org-9");
  EXPECT_EQ(OnlyRequest<CHVXReqCreateFilespace>()->m_orgId, L"org-9");
  m_manager.ClearJournal();

  // Only the address of this variable matters: it serves as the window handle, and its value is
  // not read here.
  int ownerWindow = 0;
  m_manager.AnswerAlways<CHVXReqShowFileVersions>(CHVXResNoResult<PipeTag::ShowFileVersions>());
  client->DoShowVersions(L"fs-10", L"/d/f.txt", L"f.txt", L"Org/Ten/d", &ownerWindow);
  {
    const auto show = OnlyRequest<CHVXReqShowFileVersions>();
    EXPECT_EQ(show->m_filespaceId, L"fs-10");
    // The second argument arrives unchanged in m_folderPath, here with the file name still at its
    // end.
    EXPECT_EQ(show->m_folderPath, L"/d/f.txt");
    EXPECT_EQ(show->m_fileName, L"f.txt");
    EXPECT_EQ(show->m_location, L"Org/Ten/d");
    // The handle crosses the pipe as an integer, so the pointer is converted the same way before
    // comparing.
    EXPECT_EQ(show->m_ownerWindow, reinterpret_cast<std::intptr_t>(&ownerWindow));
  }
}

// These methods unwrap the answer into a plain string or bool, or return nothing, so the test
// checks the value as well as the request behind it.
TEST_F(RequestTest, TheQueriesSendTheirRequestsAndTakeTheirAnswers) {
  const auto client = MakeClient();

  m_manager.AnswerAlways<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>(
      CHVXResPath<PipeTag::GetMirrorPath>(L"/home/u/HVX/Space/d/f.txt"));
  EXPECT_EQ(client->GetMirrorPath(EntryLocation{L"fs-1", L"/d/", L"f.txt"}), L"/home/u/HVX/Space/d/f.txt");
  {
    const auto request = OnlyRequest<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>();
    EXPECT_EQ(request->m_filespaceId, L"fs-1");
    EXPECT_EQ(request->m_path, L"/d/f.txt");  // the full path
  }
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqCanCreateFilespace>(CHVXResBool<PipeTag::CanCreateFilespace>(true));
  EXPECT_TRUE(client->CanCreateFilespace());
  // No field is compared for this request; the lookup alone checks that it was sent.
  OnlyRequest<CHVXReqCanCreateFilespace>();
  m_manager.ClearJournal();

  m_manager.AnswerAlways<CHVXReqLogEvent>(CHVXResLogEvent());
  // The caller supplies only the text. The issuer's name, its empty instance and the code 1 are
  // filled in on the client's side.
  client->LogEvent(CHVXReqLogEvent::Event(L"listing failed"));
  {
    const auto log = OnlyRequest<CHVXReqLogEvent>();
    EXPECT_EQ(log->m_issuerName, L"HVXE extension");
    EXPECT_EQ(log->m_issuerInstance, L"");
    EXPECT_EQ(log->m_event.m_code, 1);
    EXPECT_EQ(log->m_event.m_text, L"listing failed");
  }
}

// One request method, called with arguments of no interest, and the name its internal error carries.
struct MethodCase {
  // Must match the detail of ExInternalError letter for letter; the foreground test also collects
  // these names.
  const char* name;
  // The client is a parameter and not a capture, so one table serves the separate client of each
  // test.
  std::function<void(CHVXClientManager&)> call;
};

// Holds the methods that report a failure by throwing. GetMirrorPath, CanCreateFilespace, LogEvent
// and Login treat failures differently and are checked one by one in the tests. A method added
// here also needs its request class in AnswerEveryMethodWith, or no reply is set for it.
std::vector<MethodCase> RequestMethods() {
  return {
      {"GetFileSpaces", [](CHVXClientManager& c) { c.GetFileSpaces(false); }},
      {"Dir", [](CHVXClientManager& c) { c.Dir(L"fs", L"/", 0); }},
      {"CheckPathExistence", [](CHVXClientManager& c) { c.CheckPathExistence(L"fs", L"/a", false); }},
      {"GetFileVersions", [](CHVXClientManager& c) { c.GetFileVersions(L"fs", L"/a"); }},
      {"GetFileMetaData", [](CHVXClientManager& c) { c.GetFileMetaData(L"fs", L"/a", L"geoable"); }},
      {"GetProgressInfo", [](CHVXClientManager& c) { c.GetProgressInfo(L"fs", L"/a"); }},
      {"UploadFiles", [](CHVXClientManager& c) { c.UploadFiles({}); }},
      {"CopyMove", [](CHVXClientManager& c) { c.CopyMove({}); }},
      {"GetResourceACLLevel", [](CHVXClientManager& c) { c.GetResourceACLLevel(L"fs", 1); }},
      {"DeleteFileSpace", [](CHVXClientManager& c) { c.DeleteFileSpace(L"fs"); }},
      {"CreateFilespace", [](CHVXClientManager& c) { c.CreateFilespace(L"org"); }},
      {"DoShowVersions", [](CHVXClientManager& c) { c.DoShowVersions(L"fs", L"/a", L"a", L"Org/fs", nullptr); }},
  };
}

// Answers every request the methods send with `reply`.
void AnswerEveryMethodWith(FakeManager& manager, const std::function<FakeManager::Reply()>& reply) {
  // The reply is copied into the handler, which may run long after this function has returned, and
  // it is called anew for each request.
  const auto handler = [reply](const CHVXRequestBase&) { return reply(); };
  manager.On<CHVXResBool<PipeTag::GetFileSpacesMethod>>(handler);
  manager.On<CHVXReqDir>(handler);
  manager.On<CHVXReqCheckPathExistence>(handler);
  manager.On<CHVXReqFSpacePath<PipeTag::GetFileVersionsMethod>>(handler);
  manager.On<CHVXReqFSpacePathPath<PipeTag::GetFileMetaDataMethod>>(handler);
  manager.On<CHVXReqFSpacePath<PipeTag::GetProgressInfo>>(handler);
  manager.On<CHVXReqUploadFiles>(handler);
  manager.On<CHVXReqCopyMove>(handler);
  manager.On<CHVXReqGetResourceACLLevel>(handler);
  manager.On<CHVXReqDeleteFileSpace>(handler);
  manager.On<CHVXReqCreateFilespace>(handler);
  manager.On<CHVXReqShowFileVersions>(handler);
  // From here on come the two queries and the login, which RequestMethods leaves out but the tests
  // call themselves.
  manager.On<CHVXReqFSpacePath<PipeTag::GetMirrorPath>>(handler);
  manager.On<CHVXReqCanCreateFilespace>(handler);
  manager.On<CHVXReqNoParams<PipeTag::LoginMethod>>(handler);
}

TEST_F(RequestTest, AnAnswerOfAnotherClassIsAnInternalErrorNamingTheMethod) {
  const auto client = MakeClient();
  // An answer every peer knows, but of no method's class.
  AnswerEveryMethodWith(
      m_manager, [] { return FakeManager::Reply::Answer(std::make_shared<CHVXResIsPathInMirror>(2, false, true)); });
  // Each call must throw, because the scripted answer is well formed but fits none of these
  // methods.
  for (const MethodCase& method : RequestMethods()) {
    SCOPED_TRACE(method.name);
    ExpectThrows<ExInternalError>([&] { method.call(*client); },
                                  [&](const ExInternalError& e) {
                                    EXPECT_EQ(e.GetReason(), 6);
                                    // The first detail tells which method got the wrong answer,
                                    // and the second stays empty. Reason 6 is the same for all of
                                    // them.
                                    EXPECT_EQ(e.GetDetail(), method.name);
                                    EXPECT_EQ(e.GetSecondDetail(), "");
                                  });
  }
  // The queries and the login give their empty results instead.
  EXPECT_EQ(client->GetMirrorPath(EntryLocation{L"fs", L"/", L"a"}), L"");
  EXPECT_FALSE(client->CanCreateFilespace());
  // An answer of the wrong class counts as not logged in, whereas an error answer makes Login
  // throw, as the next test shows.
  EXPECT_FALSE(client->Login());
}

TEST_F(RequestTest, AnErrorAnswerCarriesTheManagersText) {
  const auto client = MakeClient();
  // The quotes and the colon in the text show that it reaches the exception without being escaped
  // or split.
  AnswerEveryMethodWith(m_manager, [] { return FakeManager::Reply::Error(L"The folder \"a:b\" is gone"); });
  for (const MethodCase& method : RequestMethods()) {
    SCOPED_TRACE(method.name);
    ExpectThrows<ExErrorResponse>(
        [&] { method.call(*client); },
        [](const ExErrorResponse& e) { EXPECT_EQ(e.GetMessage(), L"The folder \"a:b\" is gone"); });
  }
  // The queries swallow the error and give an empty path and false, so their callers cannot tell a
  // failure from a negative answer.
  EXPECT_EQ(client->GetMirrorPath(EntryLocation{L"fs", L"/", L"a"}), L"");
  EXPECT_FALSE(client->CanCreateFilespace());
  ExpectThrows<ExErrorResponse>([&] { client->Login(); }, [](const ExErrorResponse&) {});
}

TEST_F(RequestTest, WithoutAManagerRequestsFailWithThePipeAndQueriesGiveEmptyResults) {
  // Undoes the start made by the fixture, before the client exists, so that the client finds no
  // pipe to open.
  m_manager.Stop();
  const auto client = MakeClient();
  for (const MethodCase& method : RequestMethods()) {
    SCOPED_TRACE(method.name);
    // The failure is met while opening the pipe, before a request could be sent, hence the reason
    // kOpen for each method.
    ExpectThrows<ExPipe>([&] { method.call(*client); },
                         [](const ExPipe& e) { EXPECT_EQ(e.GetReason(), ExPipe::kOpen); });
  }
  EXPECT_EQ(client->GetMirrorPath(EntryLocation{L"fs", L"/", L"a"}), L"");
  EXPECT_FALSE(client->CanCreateFilespace());
  client->LogEvent(CHVXReqLogEvent::Event(L"lost"));  // swallowed
  // Unlike the queries, the login passes the pipe failure on to its caller.
  ExpectThrows<ExPipe>([&] { client->Login(); }, [](const ExPipe&) {});
}

TEST_F(RequestTest, OnlyTheLoginUploadsAndCopiesLetTheManagerTakeTheForeground) {
  auto desktop = std::make_shared<IpcTest::RecordingDesktopServices>();
  // The services are shared by the whole process, so the earlier ones are kept here and put back
  // below for the tests that follow.
  const auto previous = SetDesktopServices(desktop);
  const auto client = MakeClient();
  AnswerEveryMethodWith(m_manager, [] { return FakeManager::Reply::Error(L"no"); });
  // Has to follow the line above, which gave the login an error reply too; this one replaces it so
  // that Login succeeds.
  m_manager.AnswerAlways<CHVXReqNoParams<PipeTag::LoginMethod>>(CHVXResIsLogged(true, L"m", L"o", L"s", L"t"));
  std::vector<std::string> granted;
  for (const MethodCase& method : RequestMethods()) {
    // The recorder keeps adding to one list, so a method has granted the foreground exactly when
    // the list grew during its call.
    const std::size_t before = desktop->foregroundGrants.size();
    // The error answer is expected and ignored, since only the grant counts. An exception of
    // another type would still fail the test.
    try {
      method.call(*client);
    } catch (const ExErrorResponse&) {
    }
    if (desktop->foregroundGrants.size() != before) {
      granted.push_back(method.name);
    }
  }
  const std::size_t before = desktop->foregroundGrants.size();
  EXPECT_TRUE(client->Login());
  EXPECT_EQ(desktop->foregroundGrants.size(), before + 1);
  SetDesktopServices(previous);
  // The names were gathered in the order of RequestMethods, so that order matters here as well.
  EXPECT_EQ(granted, (std::vector<std::string>{"UploadFiles", "CopyMove"}));
  // The fake manager runs inside the test's own process, so the process allowed to come forward is
  // this one.
  for (const std::uint32_t process : desktop->foregroundGrants) {
    EXPECT_EQ(process, static_cast<std::uint32_t>(::getpid()));
  }
}

}  // namespace
}  // namespace ExplorerTest
