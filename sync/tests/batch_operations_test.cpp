// The batch steps of the change executor against the web stand-in over HTTPS: what each batch call sends,
// what its answer does to the changes, and what is left to run one by one.

#include "sync/BatchOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Text.h"
#include "sync/LocalBatchFileRenamer.h"
#include "sync/SyncList.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/AccountMethods.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXSync::Impl2 {
namespace {

namespace fs = std::filesystem;
using Event = CHVXReqLogEvent::Event;
using HVXClientTest::kFilespace;
using Change = IChangeExecutor::IChange;
using Fields = std::vector<std::pair<std::string, std::string>>;

// 2024-02-03 04:05:06 UTC, and the same in the stand-in's milliseconds: the time of the last sync.
const Common::DateTime kSynced(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
constexpr ::Testing::Stamp kSyncedStamp = 1706933106000;

// One reported result: the change's path, the event's code and paths, and the entry id the change holds.
struct Result {
  std::wstring change;
  int code;
  std::wstring path;
  std::wstring path2;
  std::wstring entryId;
  friend bool operator==(const Result&, const Result&) = default;
  friend void PrintTo(const Result& r, std::ostream* os) {
    *os << Common::ToUtf8(r.change) << " " << r.code << " '" << Common::ToUtf8(r.path) << "' '"
        << Common::ToUtf8(r.path2) << "' " << Common::ToUtf8(r.entryId);
  }
};

class RecordingHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override {}
  void OnChangeDone(Change* change, const Event& event, const LocalFileInfo*) override {
    const std::wstring path = change->GetPath().empty() ? change->GetOldPath() : change->GetPath();
    results.push_back({path, event.m_code, event.m_path, event.m_path2, change->GetEntryId()});
  }
  void EndResults() override {}
  void OnEvent(const Event&) override {}
  bool IsCompletionDelayed() override { return false; }

  std::vector<Result> results;
};

// The executor around the batch steps: it runs calls to their end, keeps the events, and notes the
// changes it is asked to run on their own.
class RecordingHost final : public IBatchHost {
 public:
  bool IsCancelled() override { return cancelled; }
  void RunCancelable(Common::Operation& call) override { Common::RunSync(call); }
  void SendEvent(const Event& event) override { events.push_back(event); }
  void ExecuteChange(ChangeData& change) override {
    executed.push_back(change.copy->GetPath());
    if (static_cast<int>(executed.size()) == cancelAfter) cancelled = true;
  }
  void CollectFinished(ChangePriorityList& list) override { list.RemoveFinished(handler); }

  std::vector<int> EventCodes() const {
    std::vector<int> codes;
    for (const Event& event : events) codes.push_back(event.m_code);
    return codes;
  }

  bool cancelled = false;
  int cancelAfter = -1;  // executed changes after which the executor is cancelled
  std::vector<Event> events;
  std::vector<std::wstring> executed;
  RecordingHandler handler;
};

class BatchOperationsTest : public HVXClientTest::EngineTest {
 protected:
  BatchOperationsTest() {
    client = std::make_unique<HVXClient::Client>(service.RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    manager = std::make_unique<Testing::FixedManager>(client.get());
    calls = std::make_unique<WebServiceCalls>(*manager);
    service.Model().SeedFolder(kFilespace, "/Docs");
    service.Requests().Clear();
    fs::create_directory(m_temp.path() / "m");
    batch.filespaceId = Common::FromUtf8(kFilespace);
    batch.localRoot = Common::FromFileNameBytes((m_temp.path() / "m").string());
    batch.remoteRoot = L"/Docs/";
    batch.calls = calls.get();
    batch.database =
        std::make_shared<SQLite::Connection>(Common::FromFileNameBytes((m_temp.path() / "db.dat").string()));
  }

  // Queues a change of the side in the list: a deletion (path empty), a creation (old path empty) or a rename,
  // of an item last synchronized with the modify time, and known by the entry id (empty: one of its own).
  void Queue(ChangePriorityList& list, int side, const std::wstring& oldPath, const std::wstring& path,
             bool folder = false, const Common::DateTime& mtime = kSynced, const std::wstring& entryId = {}) {
    auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
    RemoteFileInfo record;
    record.remoteId = entryId.empty() ? L"id" + std::to_wstring(m_changes.size()) : entryId;
    record.isDirectory = folder;
    record.mtime = mtime;
    int flags = kChangeRenamed;
    if (!oldPath.empty()) {
      record.path = oldPath;
      change->SetPrevious(record);
    }
    record.path = path.empty() ? oldPath : path;
    change->SetCurrent(record);
    change->LinkIds();
    if (path.empty()) {
      change->MarkDeleted();
      flags = kChangeDeleted;
    } else if (oldPath.empty()) {
      flags = kChangeCreated;
    }
    ASSERT_TRUE(list.Add(side, flags, change.get()));
    m_changes.push_back(std::move(change));
  }
  static std::vector<std::wstring> Pending(ChangePriorityList& list) {
    std::vector<ChangeData*> pending;
    list.TakePending(pending);
    std::vector<std::wstring> paths;
    for (const ChangeData* change : pending) paths.push_back(change->GetPath());
    return paths;
  }
  // The values of a form field, in order, in each request of the method.
  std::vector<std::vector<std::string>> FieldPerRequest(const std::string& method, const std::string& name) {
    std::vector<std::vector<std::string>> values;
    for (const auto& request : service.Requests().OfMethod(method)) {
      values.emplace_back();
      for (const auto& [field, value] : request.formFields) {
        if (field == name) values.back().push_back(value);
      }
    }
    return values;
  }
  // Names and contents of the files in the local folder.
  std::map<std::string, std::string> LocalFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(m_temp.path() / "m")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[entry.path().filename().string()] = content.str();
    }
    return files;
  }
  void WriteLocal(const std::string& name, const std::string& content) const {
    std::ofstream(m_temp.path() / "m" / name, std::ios::binary) << content;
  }
  // The service's entry id of what stands at the remote path.
  std::wstring ServiceId(const std::string& path) {
    return Common::FromUtf8(service.Model().List("alice", kFilespace, path, false, true).entryId);
  }
  // The names below a remote folder, each with its entry id.
  std::map<std::string, std::string> RemoteChildren(const std::string& folder) {
    std::map<std::string, std::string> children;
    for (const auto& child : service.Model().List("alice", kFilespace, folder, false, true).children) {
      children[child.name] = child.entryId;
    }
    return children;
  }

  TestSupport::TempFolder m_temp{"hvx-batch"};
  std::unique_ptr<HVXClient::Client> client;
  std::unique_ptr<Testing::FixedManager> manager;
  std::unique_ptr<WebServiceCalls> calls;
  BatchSettings batch;
  RecordingHost host;
  std::set<Change*> queued;
  std::vector<std::unique_ptr<ListLinkEntry<RemoteFileInfo>>> m_changes;
};

TEST_F(BatchOperationsTest, FolderCreationsGoInCallsOfAThousandAndTakeTheirEntryIds) {
  constexpr int kFolders = 2500;
  ChangePriorityList list(kFolderCreation, &queued);
  std::vector<std::wstring> names;
  for (int i = 0; i < kFolders; ++i) {
    wchar_t name[16];
    std::swprintf(name, 16, L"f%04d", i);
    names.push_back(name);
    Queue(list, kRemoteSide, L"", L"/" + names.back(), true);
  }
  Queue(list, kLocalSide, L"", L"/here", true);

  RunBatchStep(host, batch, list);

  std::vector<std::size_t> sizes;
  for (const auto& paths : FieldPerRequest("mkdir", "path")) sizes.push_back(paths.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_EQ(FieldPerRequest("mkdir", "path")[0][0], "/Docs/f0000");
  EXPECT_EQ(host.executed, std::vector<std::wstring>{L"/here"}) << "a local creation runs on its own";
  EXPECT_EQ(host.EventCodes(), (std::vector<int>{22, 23}));

  const auto made = RemoteChildren("/Docs");
  ASSERT_EQ(host.handler.results.size(), static_cast<std::size_t>(kFolders));
  for (const Result& result : host.handler.results) {
    const std::string name = Common::ToUtf8(result.path);
    ASSERT_EQ(result.change, L"/" + result.path);
    EXPECT_EQ(result.code, 9);
    ASSERT_TRUE(made.count(name)) << name;
    EXPECT_EQ(Common::ToUtf8(result.entryId), made.at(name)) << name;
  }
  EXPECT_EQ(Pending(list), std::vector<std::wstring>{L"/here"});
}

TEST_F(BatchOperationsTest, ASingleChangeIsLeftToRunOnItsOwn) {
  const struct {
    int kind;
    std::wstring oldPath, path;
    bool folder;
  } cases[] = {
      {kFolderCreation, L"", L"/new", true},
      {kFileDeletion, L"/old.txt", L"", false},
      {kFolderDeletion, L"/old", L"", true},
      {kFileRename, L"/a.txt", L"/b.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ChangePriorityList list(c.kind, &queued);
    Queue(list, kRemoteSide, c.oldPath, c.path, c.folder);
    RunBatchStep(host, batch, list);
    EXPECT_EQ(Pending(list).size(), 1u);
  }
  EXPECT_EQ(service.Requests().Size(), 0u);
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(host.handler.results.empty());
}

TEST_F(BatchOperationsTest, CancellingAFolderBatchStopsBeforeTheNextChange) {
  ChangePriorityList list(kFolderCreation, &queued);
  Queue(list, kLocalSide, L"", L"/a", true);
  Queue(list, kLocalSide, L"", L"/bb", true);
  Queue(list, kRemoteSide, L"", L"/ccc", true);
  Queue(list, kLocalSide, L"", L"/dddd", true);
  host.cancelAfter = 2;
  RunBatchStep(host, batch, list);
  EXPECT_EQ(host.executed, (std::vector<std::wstring>{L"/a", L"/bb"}));
  EXPECT_EQ(service.Requests().Count("mkdir"), 0u);
  EXPECT_EQ(Pending(list), (std::vector<std::wstring>{L"/a", L"/bb", L"/ccc", L"/dddd"}));
}

TEST_F(BatchOperationsTest, AFailedBatchCallLeavesItsChangesPending) {
  const struct {
    const char* method;
    int kind;
    std::wstring oldPath[2], path[2];
    int failureEvent;
  } cases[] = {
      {"mkdir", kFolderCreation, {L"", L""}, {L"/x", L"/y"}, 70},
      {"del", kFileDeletion, {L"/x", L"/y"}, {L"", L""}, 71},
      {"ren", kFileRename, {L"/x", L"/y"}, {L"/x2", L"/y2"}, 74},
  };
  service.Model().SeedFile(kFilespace, "/Docs/x", "x");
  service.Model().SeedFile(kFilespace, "/Docs/y", "y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    host.events.clear();
    service.Faults().Add(c.method, ::Testing::Fault::WithStatus(500, "<html>down</html>"), 1);
    ChangePriorityList list(c.kind, &queued);
    for (int i = 0; i < 2; ++i) Queue(list, kRemoteSide, c.oldPath[i], c.path[i], c.kind == kFolderCreation);
    RunBatchStep(host, batch, list);
    EXPECT_EQ(service.Requests().Count(c.method), 1u);
    ASSERT_EQ(host.EventCodes().size(), 3u);
    EXPECT_EQ(host.events[1].m_code, c.failureEvent);
    EXPECT_NE(host.events[1].GetException(), nullptr);
    EXPECT_EQ(host.events[1].m_level, Event::Error);
    // The error names the first item of the call; each item is told of again when it runs alone.
    EXPECT_EQ(host.events[1].m_path, L"x");
    EXPECT_EQ(Pending(list).size(), 2u);
  }
  EXPECT_TRUE(host.handler.results.empty());
  EXPECT_EQ(RemoteChildren("/Docs").size(), 2u);
}

TEST_F(BatchOperationsTest, DeletionsSpareWhatAnotherMemberAddedSinceTheLastSync) {
  for (const char* path : {"/Docs/gone.txt", "/Docs/old/a.txt", "/Docs/old/sub/b.txt", "/Docs/emptied/c.txt"}) {
    service.Model().SeedFile(kFilespace, path, "x", kSyncedStamp);
  }
  ChangePriorityList files(kFileDeletion, &queued);
  ChangePriorityList folders(kFolderDeletion, &queued);
  for (const wchar_t* path : {L"/gone.txt", L"/old/a.txt", L"/old/sub/b.txt", L"/emptied/c.txt"}) {
    Queue(files, kRemoteSide, path, L"");
  }
  Queue(files, kLocalSide, L"/local.txt", L"");
  std::map<std::string, std::wstring> folderIds;
  for (const char* path : {"/old", "/old/sub", "/emptied"}) {
    folderIds[path] = ServiceId(std::string("/Docs") + path);
    Queue(folders, kRemoteSide, Common::FromUtf8(path), L"", true, kSynced, folderIds[path]);
  }
  // Since the last sync another member put a file into the folder the member deleted.
  service.Model().SeedFile(kFilespace, "/Docs/old/new.txt", "keep me");

  RunBatchStep(host, batch, files);
  RunBatchStep(host, batch, folders);

  EXPECT_EQ(FieldPerRequest("del", "recursive"), (std::vector<std::vector<std::string>>(4, {"false"})));
  const std::vector<std::vector<std::string>> times = FieldPerRequest("del", "modifyTime");
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0], std::vector<std::string>{::Testing::FormatParameterStamp(kSyncedStamp)})
      << "files carry their last synchronized time";
  for (std::size_t call = 1; call < times.size(); ++call) {
    EXPECT_EQ(times[call].size(), 1u) << "a folder carries the time its look found, and goes only when empty";
  }
  const std::vector<std::vector<std::string>> paths = FieldPerRequest("del", "path");
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(std::vector(paths.begin() + 1, paths.end()),
            (std::vector<std::vector<std::string>>{{"/Docs/old/sub"}, {"/Docs/emptied"}, {"/Docs/old"}}))
      << "deeper folders first, each with a time of its own";
  EXPECT_EQ(RemoteChildren("/Docs").size(), 1u);
  EXPECT_EQ(RemoteChildren("/Docs/old").count("new.txt"), 1u);
  EXPECT_EQ(service.Model().OpenFile("alice", kFilespace, "/Docs/old/new.txt", std::nullopt).size, 7);

  EXPECT_EQ(Pending(files), std::vector<std::wstring>{L"/local.txt"}) << "a local deletion runs on its own";
  EXPECT_EQ(Pending(folders), std::vector<std::wstring>{L"/old"}) << "left to the single delete";
  EXPECT_TRUE(host.executed.empty());
  // Reported in the order the changes came.
  const std::vector<Result> expected = {
      {L"/gone.txt", 11, L"gone.txt", L"", L"id0"},
      {L"/old/a.txt", 11, L"old/a.txt", L"", L"id1"},
      {L"/old/sub/b.txt", 11, L"old/sub/b.txt", L"", L"id2"},
      {L"/emptied/c.txt", 11, L"emptied/c.txt", L"", L"id3"},
      {L"/old/sub", 10, L"old/sub", L"", folderIds["/old/sub"]},
      {L"/emptied", 10, L"emptied", L"", folderIds["/emptied"]},
  };
  EXPECT_EQ(host.handler.results, expected);
  EXPECT_EQ(host.EventCodes(), (std::vector<int>{24, 25, 24, 25}));
}

// "del" deletes whatever stands at a path: a folder that another member replaced since the last sync, by a
// file or by a folder of their own, is no longer ours to delete. It is left out of the calls, and their item
// stays as it is.
TEST_F(BatchOperationsTest, AFolderBatchSparesWhatAnotherMemberPutAtAFoldersName) {
  ChangePriorityList folders(kFolderDeletion, &queued);
  for (const char* name : {"/a", "/file now", "/theirs now", "/d"}) {
    service.Model().SeedFolder(kFilespace, std::string("/Docs") + name);
    Queue(folders, kRemoteSide, Common::FromUtf8(name), L"", true, kSynced, ServiceId(std::string("/Docs") + name));
  }
  service.Model().Delete("alice", kFilespace, {"/Docs/file now", "/Docs/theirs now"}, false, std::nullopt);
  service.Model().SeedFile(kFilespace, "/Docs/file now", "their file");
  service.Model().SeedFolder(kFilespace, "/Docs/theirs now");
  const std::map<std::string, std::string> theirs = {{"file now", RemoteChildren("/Docs").at("file now")},
                                                     {"theirs now", RemoteChildren("/Docs").at("theirs now")}};

  RunBatchStep(host, batch, folders);

  EXPECT_EQ(FieldPerRequest("del", "path"), (std::vector<std::vector<std::string>>{{"/Docs/a"}, {"/Docs/d"}}));
  EXPECT_EQ(RemoteChildren("/Docs"), theirs);
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/Docs/file now"), "their file");
  std::vector<std::wstring> pending = Pending(folders);
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::wstring>{L"/file now", L"/theirs now"})) << "left to the single delete";
}

// The same, when the member puts their file at the folder's name after the look found our folder there: the
// stand-in makes it as the deletion's request arrives. The deletion names the time the look found, which
// their file does not have: the service refuses that path, their file stays, and the folder is left to the
// single delete. The other folders of the batch go.
TEST_F(BatchOperationsTest, AFolderTakenAfterTheLookIsRefusedByItsTime) {
  ChangePriorityList folders(kFolderDeletion, &queued);
  for (const char* name : {"/a", "/a/taken", "/b"}) {
    service.Model().SeedFolder(kFilespace, std::string("/Docs") + name);
    Queue(folders, kRemoteSide, Common::FromUtf8(name), L"", true, kSynced, ServiceId(std::string("/Docs") + name));
  }
  std::string theirId;
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "del" || request.Parameter("path") != "/Docs/a/taken" || !theirId.empty()) return false;
        service.Model().Delete("alice", kFilespace, {"/Docs/a/taken"}, false, std::nullopt);
        theirId = service.Model().SeedFile(kFilespace, "/Docs/a/taken", "their file", kSyncedStamp);
        return false;
      },
      ::Testing::Fault::WithStatus(500));

  RunBatchStep(host, batch, folders);

  ASSERT_FALSE(theirId.empty()) << "the folder was never asked to go";
  EXPECT_EQ(service.Model().List("alice", kFilespace, "/Docs/a/taken", false, true).entryId, theirId);
  EXPECT_EQ(service.Model().ReadFile(kFilespace, "/Docs/a/taken"), "their file");
  EXPECT_EQ(RemoteChildren("/Docs"), (std::map<std::string, std::string>{{"a", Common::ToUtf8(ServiceId("/Docs/a"))}}))
      << "the folder that holds their file stays, the other goes";
  std::vector<std::wstring> pending = Pending(folders);
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::wstring>{L"/a", L"/a/taken"})) << "left to the single delete";
}

// The service checks one date per call: files go in calls of their own per last synchronized time, and a
// file another member changed since keeps its new content.
TEST_F(BatchOperationsTest, FileDeletionsGoPerLastSyncedTimeAndSpareChangedFiles) {
  const Common::DateTime other(Common::Date(2024, 2, 4), Common::Time(0, 0, 0, 0));
  constexpr ::Testing::Stamp kOtherStamp = 1707004800000;
  const struct {
    const wchar_t* path;
    Common::DateTime synced;
  } deleted[] = {
      {L"/a", kSynced},
      {L"/d", other},
      {L"/b", kSynced},
      {L"/e", other},
      {L"/c", kSynced},
      {L"/lone", Common::DateTime(Common::Date(2024, 2, 5), Common::Time(0, 0, 0, 0))},
      {L"/untimed", Common::DateTime()},
  };
  ChangePriorityList files(kFileDeletion, &queued);
  for (const auto& d : deleted) {
    const std::string name = Common::ToUtf8(d.path);
    service.Model().SeedFile(kFilespace, "/Docs" + name, "old " + name, d.synced == other ? kOtherStamp : kSyncedStamp);
    Queue(files, kRemoteSide, d.path, L"", false, d.synced);
  }
  // Another member changed b since the last sync.
  service.Model().SeedFile(kFilespace, "/Docs/b", "changed by bob", kSyncedStamp + 60000);

  RunBatchStep(host, batch, files);

  EXPECT_EQ(FieldPerRequest("del", "path"),
            (std::vector<std::vector<std::string>>{{"/Docs/a", "/Docs/b", "/Docs/c"}, {"/Docs/d", "/Docs/e"}}));
  EXPECT_EQ(FieldPerRequest("del", "modifyTime"),
            (std::vector<std::vector<std::string>>{{::Testing::FormatParameterStamp(kSyncedStamp)},
                                                   {::Testing::FormatParameterStamp(kOtherStamp)}}));
  EXPECT_EQ(service.Model().OpenFile("alice", kFilespace, "/Docs/b", std::nullopt).size, 14);
  const auto left = RemoteChildren("/Docs");
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(left.count("b") + left.count("lone") + left.count("untimed"), 3u);
  // The changed file goes to the single delete, which finds it changed; a lone time and no time at all
  // run on their own with the date check of the single delete.
  std::vector<std::wstring> pending = Pending(files);
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::wstring>{L"/b", L"/lone", L"/untimed"}));
  EXPECT_EQ(host.handler.results.size(), 4u);
}

TEST_F(BatchOperationsTest, DeletionsAreNotBatchedWhenTheMirrorSaysSo) {
  service.Model().SeedFile(kFilespace, "/Docs/x", "x");
  service.Model().SeedFile(kFilespace, "/Docs/y", "y");
  batch.batchedDeletesEnabled = false;
  ChangePriorityList files(kFileDeletion, &queued);
  Queue(files, kRemoteSide, L"/x", L"");
  Queue(files, kRemoteSide, L"/y", L"");
  RunBatchStep(host, batch, files);
  EXPECT_EQ(service.Requests().Size(), 0u);
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(Pending(files).size(), 2u);
}

TEST_F(BatchOperationsTest, RenamesOnBothSidesInOneBatch) {
  service.Model().SeedFile(kFilespace, "/Docs/r1.txt", "1");
  service.Model().SeedFile(kFilespace, "/Docs/r2.txt", "2");
  WriteLocal("a", "A");
  WriteLocal("b", "B");
  ChangePriorityList list(kFileRename, &queued);
  Queue(list, kRemoteSide, L"/r1.txt", L"/s1.txt");
  Queue(list, kRemoteSide, L"/r2.txt", L"/s2.txt");
  Queue(list, kLocalSide, L"/a", L"/b");
  Queue(list, kLocalSide, L"/b", L"/a");

  RunBatchStep(host, batch, list);

  const auto requests = service.Requests().OfMethod("ren");
  ASSERT_EQ(requests.size(), 1u);
  Fields fields = requests[0].formFields;
  std::erase_if(fields, [](const auto& f) { return f.first == "clienttype" || f.first == "clientversion"; });
  EXPECT_EQ(fields, (Fields{{"filespaceid", kFilespace},
                            {"replace", "false"},
                            {"merge", "false"},
                            {"path", "/Docs/r1.txt"},
                            {"newpath", "/Docs/s1.txt"},
                            {"path", "/Docs/r2.txt"},
                            {"newpath", "/Docs/s2.txt"}}));
  EXPECT_EQ(RemoteChildren("/Docs").count("s1.txt") + RemoteChildren("/Docs").count("s2.txt"), 2u);
  EXPECT_EQ(LocalFiles(), (std::map<std::string, std::string>{{"a", "B"}, {"b", "A"}}));
  EXPECT_TRUE(RenameJournal(*batch.database).ReadAll().empty());
  const std::vector<Result> expected = {
      {L"/s1.txt", 12, L"s1.txt", L"r1.txt", L"id0"},
      {L"/s2.txt", 12, L"s2.txt", L"r2.txt", L"id1"},
      {L"/b", 7, L"b", L"a", L"id2"},
      {L"/a", 7, L"a", L"b", L"id3"},
  };
  EXPECT_EQ(host.handler.results, expected);
  EXPECT_EQ(host.EventCodes(), (std::vector<int>{26, 27}));
}

TEST_F(BatchOperationsTest, ARemoteRenameNeverReplacesAnEntry) {
  service.Model().SeedFile(kFilespace, "/Docs/r1.txt", "1");
  service.Model().SeedFile(kFilespace, "/Docs/r2.txt", "2");
  service.Model().SeedFile(kFilespace, "/Docs/taken.txt", "someone else's");
  WriteLocal("a", "A");
  ChangePriorityList list(kFileRename, &queued);
  Queue(list, kRemoteSide, L"/r1.txt", L"/taken.txt");
  Queue(list, kRemoteSide, L"/r2.txt", L"/s2.txt");
  Queue(list, kLocalSide, L"/a", L"/c");

  RunBatchStep(host, batch, list);

  EXPECT_EQ(service.Model().OpenFile("alice", kFilespace, "/Docs/taken.txt", std::nullopt).size, 14);
  EXPECT_EQ(RemoteChildren("/Docs").count("r1.txt"), 1u);
  ASSERT_EQ(host.EventCodes(), (std::vector<int>{26, 74, 27}));
  // The remote renames are left to run on their own; the local one is done.
  EXPECT_EQ(Pending(list), (std::vector<std::wstring>{L"/s2.txt", L"/taken.txt"}));
  EXPECT_EQ(host.handler.results, (std::vector<Result>{{L"/c", 7, L"c", L"a", L"id2"}}));
  EXPECT_EQ(LocalFiles(), (std::map<std::string, std::string>{{"c", "A"}}));
}

}  // namespace
}  // namespace HVXSync::Impl2
