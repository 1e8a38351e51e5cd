// The sync engine's service calls on the web client, against the web stand-in: what each call sends, what
// it hands over, and which calls are retried.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <minizip/unzip.h>

#include "common/File.h"
#include "common/Text.h"
#include "sync/ChangeOperations.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"
#include "webapi/transport/tests/DownloadServer.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using HVXClientTest::kFilespace;
using Testing::FixedManager;

class WebServiceCallsTest : public HVXClientTest::EngineTest {
 protected:
  // The log is cleared only after the login has finished. Tests compare exact request counts, down
  // to zero in the test without a login, so the login's own requests must not be in it.
  WebServiceCallsTest() {
    client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    service.Requests().Clear();
  }

  // Runs the call to its end on this thread and hands the result out by value, because the call is
  // destroyed when this function returns. A failure leaves as an exception, which the retry tests
  // catch.
  template <class Result>
  static Result Run(std::unique_ptr<ServiceCall<Result>> call) {
    Common::RunSync(*call);
    return call->GetResult();
  }
  // The form fields of the newest request to this method, in the order they were sent, or an empty
  // list when there was none. The two fields that describe the client are left out, so that tests
  // compare only what the call itself adds.
  Fields LastFields(const std::string& method) {
    const auto requests = service.Requests().OfMethod(method);
    if (requests.empty()) return {};
    Fields fields = requests.back().formFields;
    std::erase_if(fields, [](const auto& f) { return f.first == "clienttype" || f.first == "clientversion"; });
    return fields;
  }

  std::unique_ptr<HVXClient::Client> client;
  const std::wstring filespace = Common::FromUtf8(kFilespace);
};

TEST_F(WebServiceCallsTest, ListTreeReadsTheWholeTreeOfTheFolder) {
  service.Model().SeedFile(kFilespace, "/Docs/a.txt", "a");
  service.Model().SeedFile(kFilespace, "/Docs/sub/b.txt", "bb");
  FixedManager manager(client.get());
  WebServiceCalls calls(manager);

  // Flat: the folder "sub" followed by what it holds.
  const auto tree = Run(calls.ListTree(filespace, L"/Docs", true)).entries;
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].name, L"a.txt");
  EXPECT_FALSE(tree[0].folder);
  EXPECT_EQ(tree[1].name, L"sub");
  EXPECT_TRUE(tree[1].folder);
  EXPECT_EQ(tree[2].name, L"sub/b.txt");
  EXPECT_EQ(tree[2].size, 2);
  // Comparing the whole list fixes the order of the fields too, and fails on any additional one.
  EXPECT_EQ(LastFields("fastdir"), (Fields{{"wanthidden", "false"},
                                           {"filespaceid", kFilespace},
                                           {"path", "/Docs"},
                                           {"recursive", "true"},
                                           {"wantaspects", "false"}}));

  // The folder's own entries alone: "sub" without what it holds.
  const auto own = Run(calls.ListTree(filespace, L"/Docs", false)).entries;
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].name, L"a.txt");
  EXPECT_EQ(own[1].name, L"sub");
  EXPECT_TRUE(own[1].folder);
  // Index 3 is the place of "recursive" in the list checked above, after "wanthidden",
  // "filespaceid" and "path". If no request was recorded, at() throws instead of reading past the
  // end.
  EXPECT_EQ(LastFields("fastdir").at(3), (std::pair<std::string, std::string>{"recursive", "false"}));

  EXPECT_FALSE(Run(calls.GetDirLastChange(filespace, L"/Docs")).IsNull());
  EXPECT_EQ(LastFields("lastdirchange"), (Fields{{"filespaceid", kFilespace}, {"path", "/Docs"}}));
  EXPECT_EQ(Run(calls.GetFileSpace(filespace)).title, L"Projects");
}

TEST_F(WebServiceCallsTest, AMissingFolderIsGoneAndOnlyTheListingIsRetried) {
  FixedManager manager(client.get());
  WebServiceCalls calls(manager);
  // The exception is caught by hand because it has to be passed on to IsRemoteFolderGone;
  // EXPECT_THROW would check no more than its type.
  try {
    Run(calls.ListTree(filespace, L"/missing", true));
    FAIL() << "a missing folder was listed";
  } catch (const Common::Exception& e) {
    EXPECT_TRUE(IsRemoteFolderGone(e)) << e.what();
  }

  // A busy service without an answer of its own is worth one more try.
  service.Faults().Add("fastdir", ::Testing::Fault::WithStatus(503, "<html>busy</html>"), 1);
  EXPECT_TRUE(Run(calls.ListTree(filespace, L"/", true)).entries.empty());
  // One request for the missing folder, one refused with 503 and one retry make 3. A fourth would
  // mean that the missing folder had been asked for again.
  EXPECT_EQ(service.Requests().Count("fastdir"), 3u);  // the missing folder's, the refused and its retry

  service.Faults().Add("lastdirchange", ::Testing::Fault::WithStatus(503, "<html>busy</html>"), 1);
  // The fault is good for one request, so a second attempt would have succeeded. The exception and
  // the count of 1 together show that there was none.
  EXPECT_THROW(Run(calls.GetDirLastChange(filespace, L"/")), HVXClient::ExAPIFailure);
  EXPECT_EQ(service.Requests().Count("lastdirchange"), 1u);
}

TEST_F(WebServiceCallsTest, SeveralFilesGoUpInOnePutfileAndComeDownInOneZip) {
  TestSupport::TempFolder folder;
  const std::string base = folder.path().string();
  FixedManager manager(client.get());
  WebServiceCalls calls(manager);
  const Common::DateTime mtime(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
  std::vector<IServiceCalls::UploadRequest> requests;
  // The third name holds a colon and a backslash, which are ordinary characters here. It has to
  // come through the upload unchanged and must not be split or taken for a drive.
  for (const std::string name : {"a.txt", "b.txt", "c:\\d.txt"}) {
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the next line opens the same file for reading.
    std::ofstream(base + "/" + name, std::ios::binary) << "contents of " << name;
    auto file = std::make_shared<Common::File>(Common::FromUtf8(base + "/" + name), Common::File::ReadAccess);
    requests.push_back({filespace, L"/Docs/" + Common::FromUtf8(name), file, mtime, {}});
  }
  service.Model().SeedFolder(kFilespace, "/Docs");

  const auto stored = Run(calls.UploadFiles(requests));
  ASSERT_EQ(stored.size(), 3u);
  // The results stand in the order of the requests: index 2 is the third file.
  EXPECT_EQ(stored[2].path, L"/Docs/c:\\d.txt");
  EXPECT_EQ(Common::ToUtf8(stored[0].entryId),
            service.Model().List("alice", kFilespace, "/Docs/a.txt", false, false).entryId);
  const auto putfile = service.Requests().OfMethod("putfile");
  ASSERT_EQ(putfile.size(), 1u);
  // One request carries all three files, and the fields of each file end in its number, counted
  // from 1: "replace3" belongs to the third file and "modifytime2" to the second.
  EXPECT_EQ(putfile[0].Parameter("upcount"), "3");
  EXPECT_EQ(putfile[0].Parameter("replace3"), "true");
  EXPECT_EQ(putfile[0].Parameter("modifytime2"), "2024-02-03-04:05:06.000");
  EXPECT_EQ(putfile[0].Parameter("localmodifytime2"), "2024-02-03-04:05:06.000");
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/Docs/c:\\d.txt"), "contents of c:\\d.txt");

  const std::string zipPath = base + "/answer.zip";
  auto zip =
      std::make_shared<Common::File>(Common::FromUtf8(zipPath), Common::File::WriteAccess | Common::File::CreateAlways);
  // The paths are asked for in reverse alphabetical order, so the check of the names below can
  // tell the order of the request from a sorted one.
  Run(calls.DownloadFiles(filespace, {L"/Docs/b.txt", L"/Docs/a.txt"}, zip));
  // The test gives up its hold on the file before the archive is opened again by its path.
  zip.reset();
  const auto getfile = service.Requests().OfMethod("getfile");
  ASSERT_EQ(getfile.size(), 1u);
  EXPECT_EQ(getfile[0].Parameter("upcount"), "2");
  std::vector<std::string> names;
  unzFile archive = unzOpen64(zipPath.c_str());
  ASSERT_NE(archive, nullptr);
  // Walks the archive's entries in their stored order until minizip returns something other than
  // UNZ_OK, which it also does after the last entry.
  for (int at = unzGoToFirstFile(archive); at == UNZ_OK; at = unzGoToNextFile(archive)) {
    char name[256];
    // minizip ends the name with a zero only if it is shorter than the buffer; the names expected
    // here have 11 characters.
    ASSERT_EQ(unzGetCurrentFileInfo64(archive, nullptr, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    names.push_back(name);
  }
  unzClose(archive);
  EXPECT_EQ(names, (std::vector<std::string>{"/Docs/b.txt", "/Docs/a.txt"}));
}

TEST_F(WebServiceCallsTest, OnlyTheCheckBeforeAnUploadIsRetried) {
  service.Model().SeedFile(kFilespace, "/Docs/a.txt", "a");
  FixedManager manager(client.get());
  WebServiceCalls calls(manager, std::chrono::milliseconds(10));
  // Each level comes with the number of requests expected: for DEPOSITOR the refused one and its
  // retry, for VIEWER the refused one alone.
  for (const auto& [level, sent] : {std::pair{L"DEPOSITOR", 2u}, std::pair{L"VIEWER", 1u}}) {
    // Log and fault are set up anew for each level, so the count covers this pass only and each
    // pass meets exactly one refusal.
    service.Requests().Clear();
    service.Faults().Add("validateaccess", ::Testing::Fault::WithStatus(503, "<html>busy</html>"), 1);
    try {
      Run(calls.ValidateAccess(filespace, L"/Docs/a.txt", level));
    } catch (const HVXClient::ExAPIFailure&) {
      // The refusal stands where the check is made once.
    }
    EXPECT_EQ(service.Requests().Count("validateaccess"), sent) << Common::ToUtf8(level);
  }
}

// A download of the engine that breaks off at 60% against a server of this test's own: the next request asks
// for the rest, from where the file written so far ends, and the file comes out whole.
TEST(WebServiceCallsResumeTest, ADownloadThatBreaksOffGoesOnFromWhereItStopped) {
  std::string contents;
  // Joins growing multiples, "0;7919;15838;" and so on, up to at least 200000 bytes. No number
  // occurs twice, so a piece that is repeated, missing or written at the wrong place changes the
  // comparison at the end.
  for (int i = 0; contents.size() < 200000; ++i) contents += std::to_string(i * 7919) + ";";
  // Multiplied before dividing, to stay in whole numbers: 200005 bytes would give 1200030 / 10 =
  // 120003.
  const std::size_t dropAt = contents.size() * 6 / 10;
  TestSupport::TempFolder folder;
  const std::string base = folder.path().string();
  {
    HVXClientTest::DownloadServer server(contents, base);
    server.DropFirstDownloadAfter(dropAt);
    const std::string caFile = base + "/download-ca.pem";
    std::ofstream(caFile) << server.CaCertificatePem();
    HVXClient::Settings settings;
    // The client has to accept this server's own certificate, so the CA file is written and set
    // before the client is built from the settings.
    settings.SetCaFile(Common::FromUtf8(caFile));
    HVXClient::Client client(server.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    FixedManager manager(&client);
    WebServiceCalls calls(manager, std::chrono::milliseconds(10));
    const std::string target = base + "/download.tmp";
    // The writer a download change writes its temporary file through.
    auto file = std::make_shared<Common::File>(Common::FromUtf8(target),
                                               Common::File::WriteAccess | Common::File::CreateAlways);
    auto writer = std::make_shared<Impl2::ReleasableFileWriter>(file);

    Common::RunSync(*calls.Download(Common::FromUtf8(kFilespace), L"/Docs/a.bin", writer));
    writer->Release();
    file.reset();

    const auto requests = server.Requests("getfile");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    // Offsets in a range count from 0, so after dropAt bytes the first one still missing has the
    // number dropAt. The open end asks for everything from there.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(dropAt) + "-");
    std::ifstream written(target, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), contents.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 200000 bytes; the
    // sizes are reported by the line above.
    EXPECT_TRUE(got == contents);
  }
}

TEST_F(WebServiceCallsTest, NoCallIsMadeWithoutALogin) {
  FixedManager manager(nullptr);
  WebServiceCalls calls(manager);
  // Run is not needed: the exception comes while the call is being built, before there is anything
  // to run.
  EXPECT_THROW(calls.ListTree(filespace, L"/", true), Common::ExAbort);
  EXPECT_THROW(calls.GetDirLastChange(filespace, L"/"), Common::ExAbort);
  EXPECT_THROW(calls.GetFileSpace(filespace), Common::ExAbort);
  EXPECT_EQ(service.Requests().Size(), 0u);
}

TEST(ServiceFailureTest, EachFailureOfTheWebClientHasTheEngineKindItMeans) {
  namespace Ids = HVXClient::ErrorIds;
  using Kind = ServiceFailureKind;
  // A failure named by the service: the HTTP status is 200 and only the error id tells what went
  // wrong.
  const auto answer = [](const char* id) {
    return std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, id);
  };
  const auto transfer = [](int error) {
    return std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, error);
  };
  // The table holds pointers to the common base class, so the kind has to be found from the
  // exception's real type and its contents. Close neighbours differ: a 500 without an id is
  // kAnswerWithoutId, while transfer error 35 is kUnreachable and not kTransient like 6, 7 and 28.
  const std::vector<std::pair<std::shared_ptr<const Common::Exception>, Kind>> cases = {
      {answer(Ids::WRONG_PATH), Kind::kWrongPath},
      {answer(Ids::FILE_DOES_NOT_EXIST), Kind::kFileMissing},
      {answer(Ids::FOLDER_DOES_NOT_EXIST), Kind::kFolderMissing},
      {answer(Ids::FILESPACE_DOES_NOT_EXIST), Kind::kFilespaceMissing},
      {answer(Ids::ACCESS_TO_FILESPACE_DENIED), Kind::kFilespaceDenied},
      {answer(Ids::FILE_ALREADY_EXIST), Kind::kFileExists},
      {answer(Ids::FOLDER_ALREADY_EXIST), Kind::kFolderExists},
      {answer(Ids::INVALID_OPERATION_FILE_IS_LOCKED), Kind::kLocked},
      {answer(Ids::INVALID_DELETE_MODIFY_DATE), Kind::kChangedThere},
      {answer(Ids::OPERATION_NOT_PERMITTED), Kind::kNamedError},
      {std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kHttpStatus, 500), Kind::kAnswerWithoutId},
      {transfer(6), Kind::kTransient},   // host not resolved
      {transfer(7), Kind::kTransient},   // no connection
      {transfer(28), Kind::kTransient},  // timed out
      {transfer(35), Kind::kUnreachable},
      {std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kProxyLogin, 407), Kind::kUnreachable},
      {std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kUrl, 3), Kind::kOther},
      {std::make_shared<HVXClient::ExTicketExpired>(), Kind::kLoginExpired},
      {std::make_shared<Common::ExAbort>(), Kind::kOther},
  };
  for (const auto& [failure, kind] : cases) {
    // Compared as numbers, so a mismatch prints both of them along with the exception's text.
    EXPECT_EQ(static_cast<int>(ServiceFailure::Of(*failure).kind), static_cast<int>(kind)) << failure->what();
  }
}

TEST(ServiceFailureTest, TheEntryTheServiceNamesComesWithTheKind) {
  // The entry id comes from the named values attached to the failure; without them it stays empty,
  // as the second case shows.
  const HVXClient::ExAPIFailure named(HVXClient::ExAPIFailure::kErrorId, 200, HVXClient::ErrorIds::FOLDER_ALREADY_EXIST,
                                      "", {{"entryId", L"folder-7"}});
  EXPECT_EQ(ServiceFailure::Of(named).entryId, L"folder-7");
  const HVXClient::ExAPIFailure unnamed(HVXClient::ExAPIFailure::kErrorId, 200,
                                        HVXClient::ErrorIds::FILE_ALREADY_EXIST);
  EXPECT_EQ(ServiceFailure::Of(unnamed).entryId, L"");
}

}  // namespace
}  // namespace HVXSync
