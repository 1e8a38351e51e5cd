// The filespace and folder methods: the requests they form, their answer readers on scripted answers
// (the two answer forms of mkdir and del, the deleted-entry array the answer chooses, FastDir or JSON by
// the HTTP status), and the methods on the wire against the web stand-in, where one tree listed through
// "dir" and through "fastdir" must read the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/CallFactory.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/methods/tests/DefinitionTest.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::API;
using HVXClient::Client;
using HVXClient::MethodData;
using HVXClient::MethodInfo;
using Api = API<wchar_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The bars at both ends let this splice between an id and a size: FolderLine("/a/") gives
// "folder|", the folder id, the two times, then "0|/a/".
constexpr const char* kTimes = "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|";
constexpr const char* kFolderId = "0b0c6a1e-1f2b-4c3d-9e8f-001122334455";
constexpr const char* kFileId = "3e3f9d4b-4c5e-4f60-8b12-334455667788";

std::string FolderLine(const std::string& path) { return std::string("folder|") + kFolderId + kTimes + "0|" + path; }
// The size goes in as decimal text just before the path, so FileLine("/a/x.txt", 12) ends in
// "|12|/a/x.txt". The path is the last field of the line.
std::string FileLine(const std::string& path, int size) {
  return std::string("file|") + kFileId + kTimes + std::to_string(size) + "|" + path;
}
// Ends every line with CRLF and frames the lot between BEGIN and END; no lines at all give
// "BEGIN\r\nEND\r\n". The lines go in unchecked, which lets a test pass broken ones such as
// "folder|x".
std::string FastDirBody(const std::vector<std::string>& lines) {
  std::string body = "BEGIN\r\n";
  for (const std::string& line : lines) body += line + "\r\n";
  return body + "END\r\n";
}

// Runs a reader without any service and turns success or failure into one string, so that good and
// bad answers can stand in the same table of cases.
class FolderMethodsTest : public DefinitionTest {
 protected:
  // What reading the answer ended with: "ok", or the failure as "ExClient 0", "ExAPIFailure WRONG_PATH", ...
  template <class Impl>
  std::string Outcome(const typename Impl::Params& params, int status, const std::string& body) {
    // Handlers are tried from the top, so the general Common::Exception has to stay last or it
    // would take the failures derived from it and lose their reasons. An exception of another kind
    // passes through and fails the test.
    try {
      Read<Impl>(params, status, body);
      return "ok";
    } catch (const HVXClient::ExClient& e) {
      return "ExClient " + std::to_string(e.GetReason());
    } catch (const HVXClient::ExAPIFailure& e) {
      // The blank before the error id is written even when the id is empty, hence expected texts
      // such as "ExAPIFailure 2 " that end in a blank.
      return "ExAPIFailure " + std::to_string(e.GetReason()) + " " + e.GetErrorId();
    } catch (const Common::ExJsonPairNotFound&) {
      return "ExJsonPairNotFound";
    } catch (const Common::Exception& e) {
      // No reason is added here, so a date that does not parse comes out as the bare "ExDateTime".
      return e.what();
    }
  }
};

TEST_F(FolderMethodsTest, EachDefinitionFormsItsRequest) {
  // A copy that differs from the fixture's settings in this one flag, so forming the same listing
  // with both clients changes nothing but wanthidden.
  HVXClient::Settings hiddenSettings = settings;
  hiddenSettings.SetWantHidden(true);
  Client hiddenClient(service.RootUrl(), hiddenSettings);
  // Six fractional digits show what becomes of them: the del and copy requests are expected to
  // carry "2024-02-29-23:59:58.123", cut to milliseconds and with a dash in place of the blank.
  const Common::DateTime time(std::string("2024-02-29 23:59:58.123456"));

  Api::DirImpl::Params fast{L"fs", L"/a", true, false, Api::DirImpl::kFastDirListing};
  // Two pairs show that path and newpath alternate, pair by pair, instead of going out as two
  // separate lists. The empty second member leaves newfilespaceid out of the request.
  Api::RenImpl::Params ren{L"fs", std::nullopt, {{L"/a", L"/b"}, {L"/c d", L"/e"}}, false, true};
  Api::RenImpl::Params move{L"fs", L"fs2", {{L"/a", L"/b"}}, true, false};
  // Each formed request stands beside its full expected text, so a field that is added, dropped or
  // moved fails its row. Modes outside the named constants are covered too: mode 7 still forms
  // "dir", and 0 for deleted entries forms "getdeletedfiles".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Form<Api::GetFileSpacesImpl>({true}), "getfilespaces 2 1: ShowAnonymous=true"},
      {Form<Api::GetFileSpaceImpl>({L"fs"}), "getfilespace 2 1: filespaceid=fs"},
      {Form<Api::DirImpl>({L"fs", L"/a"}), "dir 2 2: wanthidden=false filespaceid=fs path=/a wantaspects=true"},
      {Form<Api::DirImpl>({L"fs", L"/a", false, true, 7}),
       "dir 2 2: wanthidden=false filespaceid=fs path=/a recursive=false wantaspects=true"},
      {Form<Api::DirImpl>(fast),
       "fastdir 2 2: wanthidden=false filespaceid=fs path=/a recursive=true wantaspects=false"},
      {Form<Api::DirImpl>(fast, &hiddenClient),
       "fastdir 2 2: wanthidden=true filespaceid=fs path=/a recursive=true wantaspects=false"},
      {Form<Api::ListTreeImpl>({L"fs", L"/a"}),
       "fastdir 2 2: wanthidden=false filespaceid=fs path=/a recursive=true wantaspects=false"},
      {Form<Api::ListTreeImpl>({L"fs", L"/a", false}),
       "fastdir 2 2: wanthidden=false filespaceid=fs path=/a recursive=false wantaspects=false"},
      {Form<Api::GetDirLastChangeImpl>({L"fs", L"/a"}), "lastdirchange 2 1: filespaceid=fs path=/a"},
      {Form<Api::MkDirImpl>({L"fs", {L"/a", L"/a/\U0001F600"}}),
       "mkdir 2 2: filespaceid=fs path=/a path=/a/\xF0\x9F\x98\x80"},
      {Form<Api::RenImpl>(ren),
       "ren 2 2: filespaceid=fs replace=false merge=true path=/a newpath=/b path=/c d newpath=/e"},
      {Form<Api::RenImpl>(move),
       "ren 2 2: filespaceid=fs newfilespaceid=fs2 replace=true merge=false path=/a newpath=/b"},
      {Form<Api::DelImpl>(Api::DelImpl::Params::OnePath(L"fs", L"/a")),
       "del 2 1: recursive=true filespaceid=fs path=/a"},
      {Form<Api::DelImpl>({false, L"fs", {L"/a", L"/b"}, time}),
       "del 2 1: recursive=false filespaceid=fs path=/a path=/b modifyTime=2024-02-29-23:59:58.123"},
      {Form<Api::CopyImpl>({L"fs", L"/a", std::nullopt, L"/b", std::nullopt, false, false}),
       "copy 2 1: filespaceid=fs path=/a newpath=/b replace=false merge=false"},
      {Form<Api::CopyImpl>({L"fs", L"/a", L"fs2", L"/b", time, true, true}),
       "copy 2 1: filespaceid=fs path=/a newfilespaceid=fs2 newpath=/b replace=true merge=true "
       "versiontime=2024-02-29-23:59:58.123"},
      {Form<Api::GetDeletedEntriesImpl>({L"fs", L"/a", Api::GetDeletedEntriesImpl::kFolders, true}),
       "getdeletedfolders 2 1: filespaceid=fs path=/a recursive=true"},
      {Form<Api::GetDeletedEntriesImpl>({L"fs", L"/a", 0, false}),
       "getdeletedfiles 2 1: filespaceid=fs path=/a recursive=false"},
      {Form<Api::UndeleteEntryImpl>({L"fs", L"/a", L"c1", true}),
       "undeletefolder 2 1: filespaceid=fs path=/a deletecookie=c1"},
      {Form<Api::UndeleteEntryImpl>({L"fs", L"/a", L"c1", false}),
       "undeletefile 2 1: filespaceid=fs path=/a deletecookie=c1"},
  };
  for (const auto& [formed, expected] : cases) EXPECT_EQ(formed, expected);

  // The server edition forwards the lists as given.
  EXPECT_EQ((Api::MkDirImpl::Params{L"fs", {L"/a", L"/b"}}.GetPaths()), (std::vector<std::wstring>{L"/a", L"/b"}));
  EXPECT_EQ(ren.GetPairs(), ren.pairs);
}

TEST_F(FolderMethodsTest, MkdirAndDelAnswerInOneOfTwoForms) {
  // The request names one path whatever the body says, so the entries returned here come from the
  // answer and not from the paths asked for: the second body below yields two.
  const auto made = [&](const std::string& body) { return Read<Api::MkDirImpl>({L"fs", {L"/a"}}, 200, body).entries; };
  using Created = std::vector<Api::CreatedEntry>;
  // The top-level entry wins over a list beside it.
  EXPECT_EQ(made(R"({"success": true, "entryId": "e1", "path": "/a/", "entries": [{"entryId": "x", "path": "/x/"}]})"),
            (Created{{L"/a/", L"e1"}}));
  EXPECT_EQ(
      made(R"({"success": true, "entries": [{"entryId": "e1", "path": "/a/"}, {"entryId": "e2", "path": "/b/"}]})"),
      (Created{{L"/a/", L"e1"}, {L"/b/", L"e2"}}));

  const auto deleted = [&](const std::string& body) {
    return Read<Api::DelImpl>(Api::DelImpl::Params::OnePath(L"fs", L"/a"), 200, body).outcomes;
  };
  using Outcomes = std::vector<Api::DelOutcome>;
  // With a single path the object holds "success" twice, once for the envelope and once for the
  // entry, and both pairs sit at the same level.
  EXPECT_EQ(deleted(R"({"success": true, "path": "/a", "success": true})"), (Outcomes{{L"/a", true}}));
  EXPECT_EQ(
      deleted(R"({"success": true, "entries": [{"path": "/a", "success": true}, {"path": "/b", "success": false}]})"),
      (Outcomes{{L"/a", true}, {L"/b", false}}));
  // A bare success is a valid del answer without outcomes, whereas the same body fails mkdir as a
  // missing pair in the first row below.
  EXPECT_EQ(deleted(R"({"success": true})"), Outcomes());

  // What fails either call.
  struct Case {
    bool mkdir;
    int status;
    std::string body;
    // Compared as a whole with what Outcome returns, including the blank at the end when there is
    // no error id.
    std::string outcome;
  };
  // Three kinds of failure are kept apart. A success answer lacking a needed pair ends in
  // ExJsonPairNotFound; a "success" that is false or absent gives reason 2 without an id; an error
  // status with an "errorid" gives reason 0 and that id. The del row with "false" first and true
  // after it reads as ok, so the first of two "success" pairs does not decide alone.
  const std::vector<Case> cases = {
      {true, 200, R"({"success": true})", "ExJsonPairNotFound"},
      {true, 200, R"({"success": true, "entryId": "e1"})", "ExJsonPairNotFound"},
      {true, 200, R"({"success": true, "entries": [{"path": "/a/"}]})", "ExJsonPairNotFound"},
      {true, 200, R"({"success": false, "entryId": "e1", "path": "/a/"})", "ExAPIFailure 2 "},
      {true, 200, R"({"entryId": "e1", "path": "/a/"})", "ExAPIFailure 2 "},
      {true, 404, R"({"errorid": "WRONG_PATH", "message": "no parent"})", "ExAPIFailure 0 WRONG_PATH"},
      {false, 200, R"({"success": "false", "path": "/a", "success": true})", "ok"},
      {false, 200, R"({"success": "false"})", "ExAPIFailure 2 "},
      {false, 200, R"({"success": true, "entries": [{"path": "/a"}]})", "ExJsonPairNotFound"},
      {false, 409, R"({"errorid": "INVALID_DELETE_MODIFY_DATE"})", "ExAPIFailure 0 INVALID_DELETE_MODIFY_DATE"},
  };
  for (const Case& c : cases) {
    // The definition is a template argument and must be fixed at compile time, so the flag picks
    // between two complete calls.
    const std::string outcome = c.mkdir ? Outcome<Api::MkDirImpl>({L"fs", {L"/a"}}, c.status, c.body)
                                        : Outcome<Api::DelImpl>({true, L"fs", {L"/a"}, {}}, c.status, c.body);
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
}

TEST_F(FolderMethodsTest, TheDeletedEntryArrayIsChosenByTheAnswer) {
  // A fragment without braces or a closing comma: the file and folder objects below put their own
  // pairs before it and close the brace after it.
  const std::string common = R"("createTime": "2020-01-02 03:04:05.000", "createMember": "a",
      "createMemberDisplayName": "A", "modifyTime": "2020-01-02 03:04:06.000", "modifyMember": "b",
      "modifyMemberdisplayname": "B")";
  // Only the file carries size and mimetype. The folder object leaves them out and still has to
  // read.
  const std::string file = R"({"entryId": "f1", "entryName": "x.txt", "deleteCookie": "c1", "size": 5,
      "mimetype": "text/plain", )" +
                           common + "}";
  const std::string folder = R"({"entryId": "d1", "entryName": "sub", "deleteCookie": "c2", )" + common + "}";
  // What is asked for decides the method that is called, not how the answer is read, so the two
  // requests are crossed with answers of the other kind below.
  const Api::GetDeletedEntriesImpl::Params askFiles{L"fs", L"/", Api::GetDeletedEntriesImpl::kFiles, false};
  const Api::GetDeletedEntriesImpl::Params askFolders{L"fs", L"/", Api::GetDeletedEntriesImpl::kFolders, false};

  // Asked for files, answered with folders: folder entries.
  const auto folders = Read<Api::GetDeletedEntriesImpl>(askFiles, 200, R"({"folders": [)" + folder + "]}").entries;
  // ASSERT leaves the test here on a wrong count; with EXPECT the next lines would index an empty
  // vector.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].isFolder);
  EXPECT_EQ(folders[0].deleteCookie, L"c2");
  // Asked for folders, answered with both: the files win.
  const auto files =
      Read<Api::GetDeletedEntriesImpl>(askFolders, 200, R"({"files": [)" + file + R"(], "folders": [)" + folder + "]}")
          .entries;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(files[0].isFolder);
  EXPECT_EQ(files[0].size, 5);
  EXPECT_EQ(files[0].mimetype, L"text/plain");
  // With neither array the answer is unusable, and is not taken for an empty list.
  EXPECT_EQ(Outcome<Api::GetDeletedEntriesImpl>(askFiles, 200, R"({"success": true})"), "ExJsonPairNotFound");
}

TEST_F(FolderMethodsTest, ReadersOfTheOtherAnswers) {
  // The pairs both filespace answers share. The null description has to be accepted by both
  // readers.
  const std::string filespace = R"("orgId": "o1", "orgShortname": "acme", "fileSpaceId": "fs", "ftppath": "/p",
      "shortname": "p", "title": "P", "description": null)";
  const auto list = Read<Api::GetFileSpacesImpl>(
      {false}, 200,
      R"({"filespaces": [{"orgDisplayName": "Acme", "authority": "OWNER", "ACLAnonymousAccess": 1, )" + filespace +
          "}]}");
  ASSERT_EQ(list.filespaces.size(), 1u);
  EXPECT_EQ(list.filespaces[0].orgDisplayName, L"Acme");
  EXPECT_TRUE(list.filespaces[0].ACLAnonymousAccess);
  const auto single =
      Read<Api::GetFileSpaceImpl>({L"fs"}, 200, R"({"orgTitle": "Acme", "access": "EDITOR", )" + filespace + "}");
  // The single answer uses other keys for the same members: "orgTitle" fills orgDisplayName and
  // "access" fills authority.
  EXPECT_EQ(single.orgDisplayName, L"Acme");
  EXPECT_EQ(single.authority, L"EDITOR");
  // The single answer has no such pair and reads as false, while the number 1 in the list above
  // reads as true.
  EXPECT_FALSE(single.ACLAnonymousAccess);
  EXPECT_EQ(Outcome<Api::GetFileSpacesImpl>({false}, 200, R"({"success": true})"), "ExJsonPairNotFound");

  EXPECT_EQ(Read<Api::GetDirLastChangeImpl>({L"fs", L"/"}, 200, R"({"lastUpdatedDateTime": "2021-06-30 12:00:01.500"})")
                .lastUpdatedDateTime,
            Common::DateTime(std::string("2021-06-30 12:00:01.500")));
  // A date that is present but unreadable is told apart from one that is missing, which the next
  // check covers.
  EXPECT_EQ(Outcome<Api::GetDirLastChangeImpl>({L"fs", L"/"}, 200, R"({"lastUpdatedDateTime": "yesterday"})"),
            "ExDateTime");
  EXPECT_EQ(Outcome<Api::GetDirLastChangeImpl>({L"fs", L"/"}, 200, R"({"success": true})"), "ExJsonPairNotFound");

  // Empty parameters are enough, as these results come from the status and the body alone.
  EXPECT_EQ(Outcome<Api::RenImpl>({}, 200, R"({"success": true})"), "ok");
  EXPECT_EQ(Outcome<Api::RenImpl>({}, 409, R"({"errorid": "FILE_ALREADY_EXIST", "data": {"entryId": "e"}})"),
            "ExAPIFailure 0 FILE_ALREADY_EXIST");
  // A body that is not JSON still ends as ExAPIFailure when the status is an error, here with
  // reason 1 and no id.
  EXPECT_EQ(Outcome<Api::CopyImpl>({}, 500, "<html>"), "ExAPIFailure 1 ");
  // Unlike ren, undelete has to name what it restored, so success alone is not enough.
  EXPECT_EQ(Outcome<Api::UndeleteEntryImpl>({}, 200, R"({"success": true})"), "ExJsonPairNotFound");
}

// A FastDir request that succeeded is read as FastDir text; every other answer of a listing through the
// envelope, so the service's failure reaches the caller as it does for any method.
TEST_F(FolderMethodsTest, AListingIsReadAsFastDirOnlyWhenAFastDirRequestSucceeded) {
  const Api::DirImpl::Params fast{L"fs", L"/a", true, false, Api::DirImpl::kFastDirListing};
  // The text also lists the root and the asked folder itself. Asked for "/a", the reader has to
  // drop both and return only x.txt and b.
  const std::string tree =
      FastDirBody({FolderLine("/"), FolderLine("/a/"), FileLine("/a/x.txt", 12), FolderLine("/a/b/")});

  // 206 counts as success just as 200 does, so its body is read as FastDir text too.
  for (int status : {200, 206}) {
    const auto entries = Read<Api::DirImpl>(fast, status, tree).entries;
    ASSERT_EQ(entries.size(), 2u) << status;
    EXPECT_EQ(entries[0].entryName, L"x.txt");
    EXPECT_EQ(entries[0].type, Api::DirEntry::kFile);
    EXPECT_EQ(entries[0].size, 12);
    EXPECT_EQ(entries[1].entryName, L"b");
    EXPECT_EQ(entries[1].type, Api::DirEntry::kFolder);
  }
  // The folder asked for with its slash, and the root: names relative to it.
  Api::DirImpl::Params root = fast;
  root.path = L"/";
  const auto fromRoot = Read<Api::DirImpl>(root, 200, tree).entries;
  // Seen from the root, "/a/" is the single top entry and holds the other two. A nested name keeps
  // the folders below the listed one, so "/a/x.txt" becomes "a/x.txt" here but "x.txt" in the
  // listing of "/a".
  ASSERT_EQ(fromRoot.size(), 1u);
  ASSERT_EQ(fromRoot[0].entries.size(), 2u);
  EXPECT_EQ(fromRoot[0].entries[0].entryName, L"a/x.txt");

  struct Case {
    // Printed when a row fails, since several rows share the same outcome.
    const char* what;
    int mode;
    int status;
    std::string body;
    std::string outcome;
  };
  // The rows vary mode, status and body separately. A FastDir request with status 200 whose text
  // cannot be used ends in "ExClient 0", even if the body is good JSON. With 404, 500 or 502 the
  // envelope decides, with or without an error id. The same tree sent to a JSON listing fails with
  // another reason, "ExClient 2".
  const std::vector<Case> cases = {
      {"folder not listed", Api::DirImpl::kFastDirListing, 200, FastDirBody({FolderLine("/")}), "ExClient 0"},
      {"empty listing", Api::DirImpl::kFastDirListing, 200, FastDirBody({}), "ExClient 0"},
      {"an entry line that does not read", Api::DirImpl::kFastDirListing, 200,
       FastDirBody({FolderLine("/"), FolderLine("/a/"), "folder|x"}), "ok"},
      {"the asked folder's name broken by a line break", Api::DirImpl::kFastDirListing, 200,
       FastDirBody({FolderLine("/"), FolderLine("/a/"), "x/"}), "ExClient 0"},
      {"no END", Api::DirImpl::kFastDirListing, 200, "BEGIN\r\n" + FolderLine("/a/") + "\r\n", "ExClient 0"},
      {"a JSON body with 200", Api::DirImpl::kFastDirListing, 200, R"({"success": true, "entries": []})", "ExClient 0"},
      {"wrong path", Api::DirImpl::kFastDirListing, 404, R"({"errorid": "WRONG_PATH", "message": "m"})",
       "ExAPIFailure 0 WRONG_PATH"},
      {"missing folder", Api::DirImpl::kFastDirListing, 500, R"({"errorid": "FOLDER_DOES_NOT_EXIST"})",
       "ExAPIFailure 0 FOLDER_DOES_NOT_EXIST"},
      {"a failure without envelope", Api::DirImpl::kFastDirListing, 502, "<html>bad gateway</html>", "ExAPIFailure 1 "},
      {"FastDir text to a dir request", Api::DirImpl::kJsonListing, 200, tree, "ExClient 2"},
      {"dir without entries", Api::DirImpl::kJsonListing, 200, R"({"success": true})", "ExJsonPairNotFound"},
      {"dir with no entries", Api::DirImpl::kJsonListing, 200, R"({"success": true, "entries": []})", "ok"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so that a mode set for one row does not carry over to the next.
    Api::DirImpl::Params params = fast;
    params.mode = c.mode;
    EXPECT_EQ(Outcome<Api::DirImpl>(params, c.status, c.body), c.outcome) << c.what;
  }
}

// One entry of a listing tree as a line: its path below the listed folder (a folder's with "/"), a tab,
// then id, times and size.
// Names are compared by their last part, since FastDir names keep the folders between.
void TreeLines(const std::vector<Api::DirEntry>& entries, const std::wstring& parent, std::vector<std::string>& lines) {
  for (const Api::DirEntry& entry : entries) {
    // For "a/x.txt" the last slash is at 1, so the name starts at 2 and gives "x.txt". Without a
    // slash rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
    const std::wstring path = parent + entry.entryName.substr(entry.entryName.rfind(L'/') + 1);
    // Aspects are left out of the line, because the JSON listing is asked with them and the
    // FastDir one without.
    lines.push_back(Common::ToUtf8(path) + (entry.type == Api::DirEntry::kFolder ? "/" : "") + "\t" +
                    Common::ToUtf8(entry.entryId) + " " + Common::ToString(entry.createTime) + " " +
                    Common::ToString(entry.modifyTime) + " " + std::to_string(entry.size));
    // Children are added to the same vector under this entry's path, so the tree ends up as one
    // flat list.
    TreeLines(entry.entries, path + L"/", lines);
  }
}

std::vector<std::string> SortedTree(const std::vector<Api::DirEntry>& entries) {
  std::vector<std::string> lines;
  TreeLines(entries, L"", lines);
  // The two listings need not give siblings in the same order; sorting makes the comparison one of
  // content alone.
  std::sort(lines.begin(), lines.end());
  return lines;
}

class FolderMethodsWireTest : public FolderMethodsTest {
 protected:
  void LogIn(Client& on) {
    // Blocks until the login has ended, and throws if it failed. The waiter is a temporary, but it
    // lives to the end of the full expression and so through the whole of RunSync.
    Common::RunSync(*HVXClient::StartLogin(on, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
  }
  // The form fields of the last request of the method, without the client's own two.
  Fields LastFields(const std::string& method) {
    const auto requests = service.Requests().OfMethod(method);
    // Calling back() on an empty vector would be undefined; an empty result makes the caller's
    // comparison fail instead. A caller that takes front() of the result has to be sure the method
    // was called.
    if (requests.empty()) return {};
    // A copy, so that removing fields leaves the recorded request as it is. The remaining fields
    // keep their order, which the tests compare.
    Fields fields = requests.back().formFields;
    std::erase_if(fields,
                  [](const auto& field) { return field.first == "clienttype" || field.first == "clientversion"; });
    return fields;
  }

  // The parameters take wide text, while the model and the recorded fields use the narrow
  // kFilespace.
  const std::wstring filespace = Common::FromUtf8(kFilespace);
};

TEST_F(FolderMethodsWireTest, OneTreeReadsTheSameThroughDirAndFastDir) {
  // Names beyond the BMP, a name with a backslash and a blank, hidden entries at two depths.
  auto& model = service.Model();
  model.SeedFolder(kFilespace, "/top");
  model.SeedFile(kFilespace, "/top/a.txt", "aaa");
  model.SeedFolder(kFilespace, "/top/\xF0\x9F\x93\x81 emoji");
  model.SeedFile(kFilespace, "/top/\xF0\x9F\x93\x81 emoji/\xF0\x9D\x84\x9E clef.txt", "music");
  model.SeedFile(kFilespace, "/top/back\\slash name", "b");
  model.SeedFile(kFilespace, "/top/.secret/inside.txt", "in");
  model.SeedFolder(kFilespace, "/top/.secret", true);  // after its file, which seeds its folder visible
  // A hidden file in a visible folder, beside the hidden folder above with a visible file in it:
  // the flag has to work in both directions.
  model.SeedFile(kFilespace, "/top/\xF0\x9F\x93\x81 emoji/hidden.bin", "h", std::nullopt, true);
  model.SeedFolder(kFilespace, "/top/empty");
  // Lies beside the listed folder and must appear in neither listing.
  model.SeedFile(kFilespace, "/outside.txt", "o");

  for (bool wantHidden : {false, true}) {
    // Hidden entries are asked for through the client's settings, not through the call's
    // parameters, so each pass needs a client and a login of its own.
    HVXClient::Settings listingSettings = settings;
    listingSettings.SetWantHidden(wantHidden);
    Client lister(service.RootUrl(), listingSettings);
    LogIn(lister);
    // The trailing slash must make no difference to either form of the listing.
    for (const std::wstring path : {L"/top", L"/top/"}) {
      const auto json =
          HVXClient::CallSync<Api::DirImpl>(&lister, {filespace, path, true, true, Api::DirImpl::kJsonListing});
      const auto fast =
          HVXClient::CallSync<Api::DirImpl>(&lister, {filespace, path, true, false, Api::DirImpl::kFastDirListing});
      const std::vector<std::string> tree = SortedTree(json.entries);
      EXPECT_EQ(SortedTree(fast.entries), tree) << wantHidden;

      // Comparing the two listings would also pass if both were wrong in the same way, so the
      // names are checked against a fixed list. Cutting at the tab drops ids and times, which the
      // test cannot know beforehand.
      std::vector<std::string> names;
      for (const std::string& line : tree) names.push_back(line.substr(0, line.find('\t')));
      std::vector<std::string> expected = {"a.txt", "back\\slash name", "empty/", "\xF0\x9F\x93\x81 emoji/",
                                           "\xF0\x9F\x93\x81 emoji/\xF0\x9D\x84\x9E clef.txt"};
      if (wantHidden) {
        expected.insert(expected.end(), {".secret/", ".secret/inside.txt", "\xF0\x9F\x93\x81 emoji/hidden.bin"});
      }
      // The names were sorted as whole lines, with the tab behind them. A tab sorts below every
      // character used in these names, so "emoji/" still comes before "emoji/" with a file name
      // after it, and both orders agree.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected) << wantHidden;
      // With the client's own two fields removed, wanthidden is the first one. The FastDir call
      // above guarantees that there is a request to look at.
      EXPECT_EQ(LastFields("fastdir").front(),
                (std::pair<std::string, std::string>("wanthidden", wantHidden ? "true" : "false")));
    }
  }
}

// Each method once on the wire, in the order a user might: the fields the service receives, in order,
// and what the client reads from its answers.
TEST_F(FolderMethodsWireTest, TheMethodsOnTheWire) {
  LogIn(*client);
  using HVXClient::CallSync;
  const std::string fs = kFilespace;

  const auto filespaces = CallSync<Api::GetFileSpacesImpl>(client.get(), {false}).filespaces;
  ASSERT_EQ(filespaces.size(), 1u);
  EXPECT_EQ(filespaces[0].fileSpaceId, filespace);
  EXPECT_EQ(LastFields("getfilespaces"), (Fields{{"ShowAnonymous", "false"}}));
  EXPECT_EQ(CallSync<Api::GetFileSpaceImpl>(client.get(), {filespace}).title, L"Projects");

  // The parent comes first in the list, since a folder whose parent does not exist is refused, as
  // "/no/such" shows further down.
  const auto made = CallSync<Api::MkDirImpl>(client.get(), {filespace, {L"/n1", L"/n1/\U0001F600"}}).entries;
  ASSERT_EQ(made.size(), 2u);
  // The service answers with a closing slash that the request did not have.
  EXPECT_EQ(made[1].path, L"/n1/\U0001F600/");
  EXPECT_FALSE(made[1].entryId.empty());
  EXPECT_EQ(LastFields("mkdir"), (Fields{{"filespaceid", fs}, {"path", "/n1"}, {"path", "/n1/\xF0\x9F\x98\x80"}}));
  EXPECT_EQ(CallSync<Api::MkDirImpl>(client.get(), {filespace, {L"/n3"}}).entries.size(), 1u);
  EXPECT_FALSE(CallSync<Api::GetDirLastChangeImpl>(client.get(), {filespace, L"/n1"}).lastUpdatedDateTime.IsNull());

  // Put straight into the model without a request, so that copy has a source.
  service.Model().SeedFile(kFilespace, "/n1/f.txt", "eff");
  CallSync<Api::CopyImpl>(client.get(),
                          {filespace, L"/n1/f.txt", std::nullopt, L"/n3/f.txt", std::nullopt, false, false});
  EXPECT_EQ(LastFields("copy"), (Fields{{"filespaceid", fs},
                                        {"path", "/n1/f.txt"},
                                        {"newpath", "/n3/f.txt"},
                                        {"replace", "false"},
                                        {"merge", "false"}}));
  // One request makes both moves. The two flags are left to their defaults, which go out as false.
  CallSync<Api::RenImpl>(client.get(),
                         {filespace, std::nullopt, {{L"/n3/f.txt", L"/n3/g.txt"}, {L"/n1/\U0001F600", L"/n3/s"}}});
  EXPECT_EQ(LastFields("ren"), (Fields{{"filespaceid", fs},
                                       {"replace", "false"},
                                       {"merge", "false"},
                                       {"path", "/n3/f.txt"},
                                       {"newpath", "/n3/g.txt"},
                                       {"path", "/n1/\xF0\x9F\x98\x80"},
                                       {"newpath", "/n3/s"}}));

  const auto listed = CallSync<Api::DirImpl>(client.get(), {filespace, L"/n3"}).entries;
  // The copied file, renamed to g.txt, and the moved folder s are all that /n3 holds.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].entryName, L"g.txt");
  EXPECT_EQ(listed[1].entryName, L"s");
  // The time comes from the service, so the expected field is built from the listed value with the
  // client's own formatting.
  const std::string stamp = HVXClient::ApiParameters::FormatParameter(listed[0].modifyTime);
  const auto one = CallSync<Api::DelImpl>(client.get(),
                                          Api::DelImpl::Params::OnePath(filespace, L"/n3/g.txt", listed[0].modifyTime));
  EXPECT_EQ(one.outcomes, (std::vector<Api::DelOutcome>{{L"/n3/g.txt", true}}));
  EXPECT_EQ(LastFields("del"),
            (Fields{{"recursive", "true"}, {"filespaceid", fs}, {"path", "/n3/g.txt"}, {"modifyTime", stamp}}));
  const auto several = CallSync<Api::DelImpl>(client.get(), {true, filespace, {L"/n1/f.txt", L"/n1/none"}, {}});
  // A path that does not exist is reported as false in its own outcome; it does not fail the call
  // or stop the other deletion.
  EXPECT_EQ(several.outcomes, (std::vector<Api::DelOutcome>{{L"/n1/f.txt", true}, {L"/n1/none", false}}));
  EXPECT_EQ(LastFields("del"),
            (Fields{{"recursive", "true"}, {"filespaceid", fs}, {"path", "/n1/f.txt"}, {"path", "/n1/none"}}));

  const auto deleted =
      CallSync<Api::GetDeletedEntriesImpl>(client.get(), {filespace, L"/n3", Api::GetDeletedEntriesImpl::kFiles, false})
          .entries;
  // Only g.txt was deleted from /n3. The file f.txt deleted after it lay in /n1 and does not
  // belong here.
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].entryName, L"g.txt");
  EXPECT_FALSE(deleted[0].isFolder);
  // The cookie has to come from the listing of deleted entries just read, so that call must go
  // first.
  const auto restored =
      CallSync<Api::UndeleteEntryImpl>(client.get(), {filespace, L"/n3/g.txt", deleted[0].deleteCookie, false});
  ASSERT_EQ(restored.entries.size(), 1u);
  // Restoring brings back the same entry, with the id it had before the deletion, and not a new
  // one under the old name.
  EXPECT_EQ(restored.entries[0].entryId, listed[0].entryId);
  EXPECT_EQ(
      LastFields("undeletefile"),
      (Fields{{"filespaceid", fs}, {"path", "/n3/g.txt"}, {"deletecookie", Common::ToUtf8(deleted[0].deleteCookie)}}));

  // The service's refusals reach the caller by their error id.
  const auto errorIdOf = [](const std::function<void()>& call) {
    // Both returns have to give the same type for the lambda's result to be deduced, hence the
    // explicit std::string. Failures other than ExAPIFailure pass through and fail the test.
    try {
      call();
      return std::string("ok");
    } catch (const HVXClient::ExAPIFailure& e) {
      return e.GetErrorId();
    }
  };
  EXPECT_EQ(errorIdOf([&] { CallSync<Api::MkDirImpl>(client.get(), {filespace, {L"/no/such"}}); }), "WRONG_PATH");
  EXPECT_EQ(errorIdOf([&] {
              // A FastDir request that fails is answered with the usual envelope, so its error id
              // arrives here just as it does for mkdir.
              CallSync<Api::DirImpl>(client.get(), {filespace, L"/gone", true, false, Api::DirImpl::kFastDirListing});
            }),
            "FOLDER_DOES_NOT_EXIST");
}

// A FastDir answer cut short fails the call as an unusable answer, not as a parser error; one entry line
// that does not read costs that entry alone.
TEST_F(FolderMethodsWireTest, AFastDirAnswerCutShortFailsTheCallAndAnUnreadableLineIsPassedOver) {
  LogIn(*client);
  service.Model().SeedFile(kFilespace, "/kept/file.txt", "k");
  // The fault is set for one answer only, so the second listing below meets just the fault added
  // for it.
  service.Faults().Add("fastdir", Testing::Fault::Of(Testing::Fault::Kind::FastDirWithoutEnd), 1);
  HVXClient::APIMethod<Api::DirImpl, 2> cut(client.get(),
                                            {filespace, L"/", true, false, Api::DirImpl::kFastDirListing});
  try {
    Common::RunSync(cut);
    // ADD_FAILURE records the error and goes on, where FAIL would leave the test before the second
    // half.
    ADD_FAILURE() << "a broken listing was read";
  } catch (const HVXClient::ExClient& e) {
    // The same failure as the "no END" row in the reader's table, this time through a whole call.
    EXPECT_EQ(e.GetReason(), HVXClient::ExClient::kUnusableAnswer);
  }

  service.Faults().Add("fastdir", Testing::Fault::Of(Testing::Fault::Kind::FastDirMalformedLine), 1);
  const auto listed =
      CallSync<Api::DirImpl>(client.get(), {filespace, L"/", true, false, Api::DirImpl::kFastDirListing}).entries;
  // Looked up by name, because the broken line or other entries of the filespace could change the
  // position.
  const auto kept = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.entryName == L"kept"; });
  // Has to stop the test here, as the next lines would otherwise dereference the end iterator.
  ASSERT_NE(kept, listed.end());
  ASSERT_EQ(kept->entries.size(), 1u);
  // The listing starts at the root, so the nested name keeps its folder.
  EXPECT_EQ(kept->entries[0].entryName, L"kept/file.txt");
}

}  // namespace
}  // namespace HVXClientTest
