// The rules by which the change executor ends, retries or sets aside a change once its operation has ended:
// one table of cases, run against a host of the test's own, real files in a temporary folder and the web
// client's own failures, and a check that every rule of the executor has a case.

#include "sync/ExecutorRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "common/File.h"
#include "common/FileUtils.h"
#include "common/Text.h"
#include "sync/SyncList.h"
#include "sync/tests/FakeServiceCall.h"
#include "testing/support/TempFolder.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/CurlError.h"

namespace HVXSync::Impl2 {
namespace {

namespace fs = std::filesystem;
namespace Ids = HVXClient::ErrorIds;
using Event = CHVXReqLogEvent::Event;
using HVXClient::Records::DirEntry;
using Testing::FakeServiceCall;

// Whole seconds, with a fraction of zero. RunCase gives this time to both versions of the change,
// so a case that wants a difference in time sets kLater, or the same second with a fraction, as
// the refused deletion with 250000 does.
const Common::DateTime kSynced(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
const Common::DateTime kLater(Common::Date(2024, 3, 1), Common::Time(10, 0, 0, 0));

// The type of the result matters as much as its content: under kResultVerification the cases pass
// a DirEntryList for a listing and a plain vector of DirEntry for an access check, and the rules
// end the two differently when they fail.
template <class Result>
std::shared_ptr<FakeServiceCall<Result>> Answer(Result result) {
  return std::make_shared<FakeServiceCall<Result>>(L"call", std::move(result), nullptr, false);
}

// The entry id goes into the failure's data when one is given, so that a case can also build a
// refusal which names no entry. FOLDER_ALREADY_EXIST with "standing-id" ends as a folder created;
// the same error without an id ends as a failure.
std::shared_ptr<const Common::Exception> ServiceError(const char* id, std::wstring entryId = {}) {
  std::map<std::string, std::wstring> data;
  if (!entryId.empty()) data["entryId"] = std::move(entryId);
  return std::make_shared<HVXClient::ExAPIFailure>(HVXClient::ExAPIFailure::kErrorId, 200, id, "", data);
}

// The service as the rules call it: "dir" answers the listing a case gives, "del" is recorded.
class ScriptedService final : public Testing::ServiceCallsWithoutChanges {
 public:
  // No case arranges an answer for this call or the two after it. They throw instead of returning
  // an invented result on which a rule could go on.
  std::unique_ptr<ServiceCall<HVXClient::Records::Filespace>> GetFileSpace(const std::wstring&) override {
    throw Common::ExAbort();
  }
  std::unique_ptr<ServiceCall<Common::DateTime>> GetDirLastChange(const std::wstring&, const std::wstring&) override {
    throw Common::ExAbort();
  }
  std::unique_ptr<ServiceCall<HVXClient::Records::TreeListing>> ListTree(const std::wstring&, const std::wstring&,
                                                                         bool) override {
    throw Common::ExAbort();
  }
  // Answers any path with the same listing, so a case has to fill `listing` in its arrange step,
  // before the rule runs.
  std::unique_ptr<ServiceCall<HVXClient::Records::DirEntryList>> ListEntry(const std::wstring&,
                                                                           const std::wstring& path) override {
    listed.push_back(path);
    return std::make_unique<FakeServiceCall<HVXClient::Records::DirEntryList>>(L"dir", listing, nullptr, false);
  }
  // Nothing is removed from `listing`; path and time are noted so that a case can assert that a
  // rule held back from deleting.
  std::unique_ptr<ServiceCall<HVXClient::Records::DelOutcomeList>> DeleteEntry(
      const std::wstring&, const std::wstring& path, const Common::DateTime& modifyTime) override {
    deleted.emplace_back(path, modifyTime);
    return std::make_unique<FakeServiceCall<HVXClient::Records::DelOutcomeList>>(
        L"del", HVXClient::Records::DelOutcomeList(), nullptr, false);
  }

  HVXClient::Records::DirEntryList listing;
  std::vector<std::wstring> listed;
  std::vector<std::pair<std::wstring, Common::DateTime>> deleted;
};

// The executor as the rules see it: local paths below a temporary folder, remote paths below "/Docs".
class RecordingHost final : public IRuleHost {
 public:
  explicit RecordingHost(std::wstring root) : m_root(std::move(root)) {}

  // Slots are unlimited here, so no case is held up for want of one. What the cases look at is the
  // giving back, counted by Unregister.
  bool HasFreeSlot() const override { return true; }
  bool Reserve(const std::shared_ptr<ChangeExecOperation>&) override { return true; }
  void Unregister(const ChangeExecOperation&) override { ++unregistered; }
  // Plain joining: the root has no slash at its end and relative paths begin with one, so "/tmp/x"
  // and "/a.txt" give "/tmp/x/a.txt".
  std::wstring LocalPath(const std::wstring& relativePath) const override { return m_root + relativePath; }
  std::wstring RemotePath(const std::wstring& relativePath) const override { return L"/Docs" + relativePath; }
  // Not the inverse of LocalPath: the slash after the root goes too, so "/tmp/x/a.txt" gives
  // "a.txt". The path must lie below the root, since substr throws when it is shorter than the
  // part cut off.
  std::wstring LocalRelative(const std::wstring& localPath) const override {
    return localPath.substr(m_root.size() + 1);
  }
  // Six is the length of "/Docs/", so "/Docs/a.txt" becomes "a.txt". The number has to change
  // together with the prefix in RemotePath.
  std::wstring RemoteRelative(const std::wstring& remotePath) const override { return remotePath.substr(6); }
  // The same name at each call. The cases put their downloaded file at "/.download" and RunCase
  // opens it there, so the three places must agree.
  std::wstring NewTemporaryPath() override { return m_root + L"/.download"; }
  unsigned GetUploadShareFlags(const std::wstring&) const override { return 0; }
  IServiceCalls& GetClient() const override { return service; }
  const std::wstring& GetFilespaceId() const override { return m_filespace; }
  bool IsAccessValidationAvailable() const override { return false; }
  // Sets the state and nothing more: there is no queue behind this host, so a pending change stays
  // as the rule left it and the case can look at it.
  void MakePending(ChangeData& change) override { change.state = ChangeData::kPending; }
  void RefreshChange(ChangeData&) override {}
  void AddRunning(const std::shared_ptr<ChangeExecOperation>&) override {}
  void Park(std::shared_ptr<Common::Operation>) override {}
  std::chrono::milliseconds CompletionDelay() override { return std::chrono::milliseconds(0); }
  // The way into the code under test. A null failure stands for an operation that succeeded; the
  // rule then acts through this same host, whose counters and files the case reads afterwards.
  void OnFinished(ChangeOperation& operation, const Common::Exception* failure) override {
    ApplyOutcomeRule(*this, operation, failure);
  }
  void AddDoneBytes(std::int64_t bytes) override { doneBytes += bytes; }
  void FollowRename(const ChangeData&) override { ++followedRenames; }
  // Both the id and the path must match an arranged pair. With the set empty, as it is unless a
  // case fills it, an item at the wanted name does not count as one about to leave.
  bool LeavesByOwnRename(const std::wstring& entryId, const std::wstring& path) override {
    return leavingByOwnRename.count({entryId, path}) != 0;
  }
  // Waits for the operation to end before it returns, so a rule that lists or deletes on the
  // service can use the result in its next step.
  void RunStoppable(Common::Operation& operation) override { Common::SyncCompletion(operation).Wait(); }
  PlacedDownload FinishDownload(const std::wstring& localPath, const std::wstring& temporaryPath,
                                const Common::DateTime&, const std::wstring&, const DownloadCheck&) override {
    // Thrown before anything is touched: the temporary file is still there, and removing it is
    // left to the rule.
    if (refuseDownloads) throw Common::ExFileUtils(Common::ExFileUtils::Move, localPath, temporaryPath, 5);
    // The record has to be read before the rename, because afterwards nothing stands at the
    // temporary path and FromPath throws for a missing name.
    PlacedDownload placed{LocalFileInfo::FromPath(temporaryPath), {}};
    fs::rename(Common::ToUtf8(temporaryPath), Common::ToUtf8(localPath));
    return placed;
  }

  // Mutable because GetClient is const and yet hands out a reference through which calls are
  // recorded.
  mutable ScriptedService service;
  int unregistered = 0;
  int followedRenames = 0;
  std::int64_t doneBytes = 0;
  bool refuseDownloads = false;
  // Our own service entries (id, relative path) that a rename made here takes away from their names.
  std::set<std::pair<std::wstring, std::wstring>> leavingByOwnRename;

 private:
  const std::wstring m_root;
  const std::wstring m_filespace = L"fs";
};

// One change and its ended operation, as a case arranges them.
struct Situation {
  // The host is built from `root`, which works because `root` is declared before it and members
  // are initialized in the order of their declaration.
  explicit Situation(const TestSupport::TempFolder& folder)
      : root(Common::FromUtf8(folder.path().string())), host(root) {}

  // A file below the root with `size` bytes and the time `mtime`.
  void PutFile(const std::wstring& relative, std::size_t size, const Common::DateTime& mtime) {
    const std::wstring path = root + relative;
    fs::create_directories(fs::path(Common::ToUtf8(path)).parent_path());
    // The stream is a temporary and closes at the end of this statement. Were it still open below,
    // its late write would replace the modification time just set.
    std::ofstream(Common::ToUtf8(path), std::ios::binary) << std::string(size, 'x');
    Common::File(path, Common::File::WriteAccess | Common::File::ShareRead).SetModificationTime(mtime);
  }
  bool Exists(const std::wstring& relative) const { return fs::exists(Common::ToUtf8(root + relative)); }
  // Another name in the folder of `relative` holds what was there (a conflict name).
  bool MovedAside(const std::wstring& relative) const {
    // Looks for a neighbour whose name begins with the stem: for "/a.txt" any other entry starting
    // with "a" counts. A case must therefore not put unrelated files with that beginning beside
    // it. The result says nothing about whether the original name is free; cases that care check
    // Exists too. The parent folder must exist, or the iterator throws.
    const fs::path path = Common::ToUtf8(root + relative);
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      if (entry.path() != path && entry.path().filename().string().rfind(path.stem().string(), 0) == 0) return true;
    }
    return false;
  }

  const std::wstring root;
  RecordingHost host;
  // The change: a file (or folder) at "/a.txt", once at "/old.txt", as last synchronized and as now.
  RemoteFileInfo previous{};
  RemoteFileInfo current{};
  // The download cases switch this to kLocalSide and the others leave it, those for local folders
  // and renames included. The rule is chosen by result code and outcome, not by the side.
  int side = kRemoteSide;
  int flags = kChangeModified;
  // RunCase overwrites this with the code of the table row before arrange runs.
  int code = kResultUpload;
  // The call whose result the rules read, such as the id of a new entry or a listing. It stays
  // null where the rule needs no answer.
  std::shared_ptr<Common::Operation> inner;
  // Keeps the exception alive while the rule works with the raw pointer. It is handed over only if
  // the row is marked failed, so such a row must set it: a null pointer would be judged as a
  // success.
  std::shared_ptr<const Common::Exception> failure;
  bool deleteOldPathFirst = true;
};

// What the change must look like after the rule. `lastFailed` is compared only when there are
// events, so in a row that expects none its value has no effect.
struct Outcome {
  int state = ChangeData::kFinished;
  std::vector<int> events;  // codes, in order
  bool lastFailed = false;  // the last event carries a failure
};

// One row of the table. `arrange` runs before the list entry and the change are built and may
// alter any default of the Situation; `check` runs after the common comparisons and looks at what
// they leave out, such as files, counters and ids.
struct RuleCase {
  const char* name;
  int code;
  bool failed;
  std::function<void(Situation&)> arrange;
  Outcome outcome;
  std::function<void(Situation&, ChangeData&)> check;  // may be empty
};

// Built once and shared by the test that runs the rows and the test that looks for rules without a
// row, so a new row serves both. The lambdas capture nothing; all they work on comes in through
// their arguments, which keeps the rows independent of their order.
const std::vector<RuleCase>& Cases() {
  static const std::vector<RuleCase> cases = {
      // --- successes
      {"a download is placed and counted",
       kResultDownload,
       false,
       [](Situation& s) {
         s.side = kLocalSide;
         s.PutFile(L"/.download", 5, kLater);
         // File and record agree on five bytes, the number expected below as done.
         s.current.size = 5;
       },
       {ChangeData::kFinished, {kResultDownload}, false},
       [](Situation& s, ChangeData&) {
         EXPECT_TRUE(s.Exists(L"/a.txt"));
         EXPECT_EQ(s.host.doneBytes, 5);
         EXPECT_EQ(s.host.unregistered, 1);
       }},
      {"a download that cannot take its place fails and leaves no temporary file",
       kResultDownload,
       false,
       [](Situation& s) {
         s.side = kLocalSide;
         s.PutFile(L"/.download", 5, kLater);
         // The transfer itself succeeded; it is the last step, putting the file in its place, that
         // fails. The success must turn into the download's failure event, with no bytes counted.
         s.host.refuseDownloads = true;
       },
       {ChangeData::kFinished, {kEventDownloadFailed}, true},
       [](Situation& s, ChangeData&) {
         EXPECT_FALSE(s.Exists(L"/.download"));
         EXPECT_EQ(s.host.doneBytes, 0);
       }},
      {"a local folder is made",
       kResultLocalFolderCreated,
       false,
       [](Situation&) {},
       {ChangeData::kFinished, {kResultLocalFolderCreated}, false},
       {}},
      {"a local folder is deleted",
       kResultLocalFolderDeleted,
       false,
       [](Situation&) {},
       {ChangeData::kFinished, {kResultLocalFolderDeleted}, false},
       {}},
      {"the old path of a moved file is deleted: its transfer follows",
       kResultLocalFileDeleted,
       false,
       [](Situation& s) { s.flags = kChangeRenamed | kChangeModified; },
       {ChangeData::kPending, {kResultLocalFileDeleted}, false},
       [](Situation&, ChangeData& change) { EXPECT_FALSE(change.deleteOldPathFirst); }},
      {"a renamed folder takes the queued changes below it along",
       kResultLocalRename,
       false,
       [](Situation& s) {
         // For a folder, the queued changes below it still carry the old path. The host is
         // expected to be told of the rename exactly once so that they can follow.
         s.current.isDirectory = true;
         s.flags = kChangeRenamed;
       },
       {ChangeData::kFinished, {kResultLocalRename}, false},
       [](Situation& s, ChangeData&) { EXPECT_EQ(s.host.followedRenames, 1); }},
      {"a sent file takes the id the service gave it",
       kResultUpload,
       false,
       [](Situation& s) {
         // No file is made on disk, so the seven bytes expected as done can only come from this
         // size.
         s.current.size = 7;
         // RunCase gives both versions "item-id", so finding "new-id" in the copy shows that the
         // id was taken from the answer and not merely kept.
         s.inner = Answer(std::vector<HVXClient::Records::CreatedEntry>{{L"/Docs/a.txt", L"new-id"}});
       },
       {ChangeData::kFinished, {kResultUpload}, false},
       [](Situation& s, ChangeData& change) {
         EXPECT_EQ(change.copy->GetEntryId(), L"new-id");
         EXPECT_EQ(s.host.doneBytes, 7);
         EXPECT_EQ(s.host.unregistered, 1);
       }},
      {"a folder made on the service takes its id",
       kResultRemoteFolderCreated,
       false,
       [](Situation& s) {
         s.current.isDirectory = true;
         // Creating a folder answers with a CreatedEntryList, whereas the upload above answers
         // with a bare vector of entries. The rule must read the id out of the right type.
         s.inner = Answer(HVXClient::Records::CreatedEntryList{{{L"/Docs/a.txt", L"folder-id"}}});
       },
       {ChangeData::kFinished, {kResultRemoteFolderCreated}, false},
       [](Situation&, ChangeData& change) { EXPECT_EQ(change.copy->GetEntryId(), L"folder-id"); }},
      {"a folder is deleted on the service",
       kResultRemoteFolderDeleted,
       false,
       [](Situation&) {},
       {ChangeData::kFinished, {kResultRemoteFolderDeleted}, false},
       {}},
      {"a file is deleted on the service",
       kResultRemoteFileDeleted,
       false,
       [](Situation&) {},
       {ChangeData::kFinished, {kResultRemoteFileDeleted}, false},
       {}},
      {"a file is renamed on the service",
       kResultRemoteRename,
       false,
       [](Situation& s) { s.flags = kChangeRenamed; },
       {ChangeData::kFinished, {kResultRemoteRename}, false},
       [](Situation& s, ChangeData&) { EXPECT_EQ(s.host.followedRenames, 1); }},
      {"nothing on the service at the path: the upload follows",
       kResultVerification,
       false,
       [](Situation& s) { s.inner = Answer(HVXClient::Records::DirEntryList{}); },
       {ChangeData::kPending, {}, false},
       [](Situation& s, ChangeData& change) {
         // The change waits again with no event recorded, and the request to verify has to be
         // withdrawn, or the next round would begin with the same question.
         EXPECT_FALSE(change.verifyBeforeUpload);
         // The slot goes back although the change is not finished: the upload that follows has to
         // reserve its own.
         EXPECT_EQ(s.host.unregistered, 1);
       }},
      {"the same file stands on the service: nothing is sent",
       kResultVerification,
       false,
       [](Situation& s) {
         // Size and time match the entry below on disk alone. The record in the change still has
         // the time kSynced, so the match must be found by looking at the file itself.
         s.PutFile(L"/a.txt", 3, kLater);
         DirEntry there;
         there.entryName = L"a.txt";
         there.entryId = L"there-id";
         there.size = 3;
         there.modifyTime = kLater;
         s.inner = Answer(HVXClient::Records::DirEntryList{{there}});
       },
       {ChangeData::kFinished, {kResultUpload}, false},
       [](Situation&, ChangeData& change) { EXPECT_EQ(change.copy->GetEntryId(), L"there-id"); }},
      {"both sides changed: the local file moves aside",
       kResultVerification,
       false,
       [](Situation& s) {
         s.PutFile(L"/a.txt", 3, kLater);
         DirEntry there;
         there.entryName = L"a.txt";
         // Nine bytes against the three on disk with equal times: the size alone is enough to make
         // it a conflict.
         there.size = 9;
         there.modifyTime = kLater;
         s.inner = Answer(HVXClient::Records::DirEntryList{{there}});
       },
       {ChangeData::kFinished, {}, false},
       [](Situation& s, ChangeData&) {
         // The name must be free afterwards, so that the service's version can come down to it. No
         // event is expected for the change itself.
         EXPECT_FALSE(s.Exists(L"/a.txt"));
         EXPECT_TRUE(s.MovedAside(L"/a.txt"));
       }},
      {"an access check that finds nothing: the upload follows",
       kResultVerification,
       false,
       [](Situation& s) { s.inner = Answer(std::vector<DirEntry>{}); },
       {ChangeData::kPending, {}, false},
       {}},

      // --- failures
      {"a failed download leaves no temporary file",
       kResultDownload,
       true,
       [](Situation& s) {
         s.side = kLocalSide;
         s.PutFile(L"/.download", 2, kLater);
         // The file is only partly there, two bytes, and the transfer has failed. The rule must
         // remove it even though RunCase has it open through the operation.
         s.failure = std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 28);
       },
       {ChangeData::kFinished, {kEventDownloadFailed}, true},
       [](Situation& s, ChangeData&) {
         EXPECT_FALSE(s.Exists(L"/.download"));
         EXPECT_EQ(s.host.unregistered, 1);
       }},
      {"a file holds the local folder's name: it moves aside and the folder follows",
       kResultLocalFolderCreated,
       true,
       [](Situation& s) {
         s.current.isDirectory = true;
         // This file is what separates the case from the next one, together with the error number.
         // With the name freed the folder can be made, so the change goes back to pending instead
         // of failing.
         s.PutFile(L"/a.txt", 1, kLater);
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::CreateDirectory, L"/a.txt", L"", 183);
       },
       {ChangeData::kPending, {}, false},
       [](Situation& s, ChangeData&) { EXPECT_TRUE(s.MovedAside(L"/a.txt")); }},
      {"a local folder that cannot be made fails",
       kResultLocalFolderCreated,
       true,
       [](Situation& s) {
         s.current.isDirectory = true;
         // Nothing stands at the name, so there is nothing to move aside and a second attempt
         // would meet the same obstacle. The change ends with the failure.
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::CreateDirectory, L"/a.txt", L"", 5);
       },
       {ChangeData::kFinished, {kEventLocalFolderFailed}, true},
       {}},
      {"a local folder that cannot be deleted fails",
       kResultLocalFolderDeleted,
       true,
       [](Situation& s) {
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::DeleteFile, L"/a", L"", 5);
       },
       {ChangeData::kFinished, {kEventLocalDeleteFailed}, true},
       {}},
      {"a local file that cannot be deleted fails",
       kResultLocalFileDeleted,
       true,
       [](Situation& s) {
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::DeleteFile, L"/a", L"", 5);
       },
       {ChangeData::kFinished, {kEventLocalDeleteFailed}, true},
       {}},
      {"a local rename that failed but stands done is done",
       kResultLocalRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         // The new name holds a file with the size and time of the record, and nothing is left at
         // "/old.txt". That is the state the rename was to reach, so the reported failure is
         // dropped and the success event recorded without an exception.
         s.PutFile(L"/a.txt", 4, kSynced);
         s.current.size = 4;
         s.current.mtime = kSynced;
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::Move, L"/old.txt", L"/a.txt", 2);
       },
       {ChangeData::kFinished, {kResultLocalRename}, false},
       {}},
      {"a local rename with nothing left to move becomes a transfer",
       kResultLocalRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         // Neither name exists on disk here. With nothing to rename, the rule adds kChangeModified
         // to the flags so that the content is fetched instead.
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::Move, L"/old.txt", L"/a.txt", 2);
       },
       {ChangeData::kPending, {}, false},
       [](Situation&, ChangeData& change) { EXPECT_EQ(change.flags, kChangeRenamed | kChangeModified); }},
      {"a local rename whose old name a folder holds now becomes a transfer: the folder is another item",
       kResultLocalRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         // The change is about a file, so a folder at its old name cannot be what was to be moved.
         // The rule must check the kind and not just that something exists there.
         fs::create_directory(Common::ToUtf8(s.root + L"/old.txt"));
         s.failure = std::make_shared<Common::ExFileUtils>(Common::ExFileUtils::Move, L"/old.txt", L"/a.txt", 2);
       },
       {ChangeData::kPending, {}, false},
       [](Situation& s, ChangeData& change) {
         EXPECT_EQ(change.flags, kChangeRenamed | kChangeModified);
         // The folder is left where it is: it does not belong to this change.
         EXPECT_TRUE(s.Exists(L"/old.txt"));
       }},
      {"a failed upload gives its slot back",
       kResultUpload,
       true,
       [](Situation& s) { s.failure = ServiceError(Ids::OPERATION_NOT_PERMITTED); },
       {ChangeData::kFinished, {kEventUploadFailed}, true},
       [](Situation& s, ChangeData&) { EXPECT_EQ(s.host.unregistered, 1); }},
      {"the folder stands on the service already: it takes the id named",
       kResultRemoteFolderCreated,
       true,
       [](Situation& s) {
         s.current.isDirectory = true;
         // The wanted state is reached already. The id in the refusal is what the answer to a
         // creation would have brought, and it is stored in the same way.
         s.failure = ServiceError(Ids::FOLDER_ALREADY_EXIST, L"standing-id");
       },
       {ChangeData::kFinished, {kResultRemoteFolderCreated}, false},
       [](Situation&, ChangeData& change) { EXPECT_EQ(change.copy->GetEntryId(), L"standing-id"); }},
      {"a folder said to stand there without its id fails",
       kResultRemoteFolderCreated,
       true,
       [](Situation& s) {
         s.current.isDirectory = true;
         // Without an id the local folder cannot be tied to the one on the service, so reporting
         // it as created would leave the record unlinked.
         s.failure = ServiceError(Ids::FOLDER_ALREADY_EXIST);
       },
       {ChangeData::kFinished, {kEventRemoteFolderFailed}, true},
       {}},
      {"a file of the service holds the folder's name: the local folder moves aside",
       kResultRemoteFolderCreated,
       true,
       [](Situation& s) {
         s.current.isDirectory = true;
         // A folder may be called "a.txt" as well; MovedAside compares names and does not care
         // about the kind.
         fs::create_directory(Common::ToUtf8(s.root + L"/a.txt"));
         s.failure = ServiceError(Ids::FILE_ALREADY_EXIST);
       },
       {ChangeData::kFinished, {}, false},
       [](Situation& s, ChangeData&) { EXPECT_TRUE(s.MovedAside(L"/a.txt")); }},
      {"a deletion on the service finds nothing: done",
       kResultRemoteFolderDeleted,
       true,
       [](Situation& s) { s.failure = ServiceError(Ids::WRONG_PATH); },
       {ChangeData::kFinished, {kResultRemoteFolderDeleted}, false},
       {}},
      {"the old path of a moved file is gone there already: its transfer follows",
       kResultRemoteFileDeleted,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed | kChangeModified;
         // A file that is gone counts as deleted, so the second half of the move goes ahead.
         // Unlike the successful deletion on the local side, which keeps its event, this one
         // records nothing.
         s.failure = ServiceError(Ids::FILE_DOES_NOT_EXIST);
       },
       {ChangeData::kPending, {}, false},
       {}},
      {"a file of the same second and size refused for its time is not taken for the one synchronized",
       kResultRemoteFileDeleted,
       true,
       [](Situation& s) {
         s.flags = kChangeDeleted;
         // Six bytes, the same as the listed entry, so that the size gives no hint of a change.
         s.previous.size = 6;
         DirEntry there;
         there.entryName = L"old.txt";
         there.size = 6;
         // Synchronized at 04:05:06.000000, listed at 04:05:06.250000. A record made from the
         // listing drops the fraction and would equal the stored time, so a comparison of records
         // would take a file changed within that second for the old one.
         there.modifyTime = Common::DateTime(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 250000));
         s.host.service.listing.entries = {there};
         s.failure = ServiceError(Ids::INVALID_DELETE_MODIFY_DATE);
       },
       {ChangeData::kFinished, {kResultRemoteFileDeleted}, false},
       [](Situation& s, ChangeData& change) {
         EXPECT_TRUE(s.host.service.deleted.empty()) << "deleted on a match to the second";
         // The change ends under the code of a deletion but at the level of a warning, the sign in
         // the log that the file was left on the service.
         EXPECT_EQ(change.events.back().m_level, Event::Warning);
       }},
      {"a file changed on the service since is kept there",
       kResultRemoteFileDeleted,
       true,
       [](Situation& s) {
         s.flags = kChangeDeleted;
         s.previous.size = 6;
         DirEntry there;
         there.entryName = L"old.txt";
         // Eight bytes against six, and a later time: here the two differ without any question of
         // fractions, and the end is the same as in the case above.
         there.size = 8;
         there.modifyTime = kLater;
         s.host.service.listing.entries = {there};
         s.failure = ServiceError(Ids::INVALID_DELETE_MODIFY_DATE);
       },
       {ChangeData::kFinished, {kResultRemoteFileDeleted}, false},
       [](Situation& s, ChangeData& change) {
         EXPECT_TRUE(s.host.service.deleted.empty());
         EXPECT_EQ(change.events.back().m_level, Event::Warning);
       }},
      {"a deletion that cannot reach the service fails",
       kResultRemoteFileDeleted,
       true,
       [](Situation& s) { s.failure = std::make_shared<HVXClient::ExCurl>(HVXClient::ExCurl::kTransfer, 7); },
       {ChangeData::kFinished, {kEventRemoteDeleteFailed}, true},
       {}},
      {"a rename whose old path is not there becomes an upload",
       kResultRemoteRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         // There is no entry to rename, so the flags gain kChangeModified and the file is sent
         // whole, as a local rename with nothing to move becomes a transfer.
         s.failure = ServiceError(Ids::WRONG_PATH);
       },
       {ChangeData::kPending, {}, false},
       [](Situation&, ChangeData& change) { EXPECT_EQ(change.flags, kChangeRenamed | kChangeModified); }},
      {"the renamed entry stands at the new path already: done",
       kResultRemoteRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         // The id in the refusal is the change's own, set by RunCase. The entry at the new path is
         // thus the very one that was to be renamed, and nothing remains to be done.
         s.failure = ServiceError(Ids::FILE_ALREADY_EXIST, L"item-id");
       },
       {ChangeData::kFinished, {kResultRemoteRename}, false},
       {}},
      {"another member's item holds the new name: the local item moves aside",
       kResultRemoteRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         s.PutFile(L"/a.txt", 1, kLater);
         // Not "item-id", and the host knows of no rename that takes this entry away. The name is
         // really taken, so the local file gives way and the change ends without an event.
         s.failure = ServiceError(Ids::FILE_ALREADY_EXIST, L"other-id");
       },
       {ChangeData::kFinished, {}, false},
       [](Situation& s, ChangeData&) { EXPECT_TRUE(s.MovedAside(L"/a.txt")); }},
      {"our own item holds the new name and a rename made here takes it away: tried again, nothing moves aside",
       kResultRemoteRename,
       true,
       [](Situation& s) {
         s.flags = kChangeRenamed;
         s.PutFile(L"/a.txt", 1, kLater);
         // The single difference in kind from the case above: the host reports that the entry in
         // the way will leave this name by a rename made here. Waiting helps, moving the file
         // aside would only create a needless conflict name.
         s.host.leavingByOwnRename.insert({L"own-id", L"/a.txt"});
         s.failure = ServiceError(Ids::FILE_ALREADY_EXIST, L"own-id");
       },
       {ChangeData::kFinished, {kEventRemoteRenameFailed}, true},
       [](Situation& s, ChangeData&) {
         // Both checks are needed, since MovedAside alone would not notice a file that had simply
         // vanished.
         EXPECT_TRUE(s.Exists(L"/a.txt"));
         EXPECT_FALSE(s.MovedAside(L"/a.txt"));
       }},
      {"a listing that failed: the upload itself follows",
       kResultVerification,
       true,
       [](Situation& s) {
         // The result type still tells the rule that this was a listing. A listing is only a
         // precaution, so its failure does not stop the upload, which will meet any real obstacle
         // itself.
         s.inner = Answer(HVXClient::Records::DirEntryList{});
         s.failure = ServiceError(Ids::WRONG_PATH);
       },
       {ChangeData::kPending, {}, false},
       [](Situation&, ChangeData& change) { EXPECT_FALSE(change.verifyBeforeUpload); }},
      {"an access check that failed fails the upload",
       kResultVerification,
       true,
       [](Situation& s) {
         // The same code and outcome as the case above, but the answer is that of an access check.
         // Its refusal is final, so the change ends with the upload's failure.
         s.inner = Answer(std::vector<DirEntry>{});
         s.failure = ServiceError(Ids::USER_HAS_NO_AUTHORITY_TO_RESOURCE);
       },
       {ChangeData::kFinished, {kEventUploadFailed}, true},
       {}},
  };
  return cases;
}

// The operation's events as the builders in ChangeOperations.cpp make them.
int ErrorCodeOf(int code) {
  switch (code) {
    case kResultDownload: return kEventDownloadFailed;
    case kResultLocalFolderCreated: return kEventLocalFolderFailed;
    case kResultLocalFolderDeleted:
    case kResultLocalFileDeleted: return kEventLocalDeleteFailed;
    case kResultLocalRename: return kEventLocalRenameFailed;
    case kResultUpload: return kEventUploadFailed;
    case kResultRemoteFolderCreated: return kEventRemoteFolderFailed;
    case kResultRemoteFolderDeleted:
    case kResultRemoteFileDeleted: return kEventRemoteDeleteFailed;
    case kResultRemoteRename: return kEventRemoteRenameFailed;
    // Verification ends up here. The access check that failed expects kEventUploadFailed all the
    // same, so for that case the rule must replace the event prepared with this code.
    default: return kEventListingFailed;
  }
}

// Builds the change as the executor would hold it at the moment its operation ends, hands it to
// the rule and compares state, events and side effects. Locals are destroyed in reverse order, so
// the operation, which may hold a file open, goes before the folder that contains it.
void RunCase(const RuleCase& c) {
  SCOPED_TRACE(c.name);
  const TestSupport::TempFolder folder;
  Situation s(folder);
  s.code = c.code;
  // The defaults describe an item that moved from "/old.txt" to "/a.txt" with its id and time
  // unchanged. They are set before arrange so that a case can override them.
  s.previous.path = L"/old.txt";
  s.previous.remoteId = L"item-id";
  s.previous.mtime = kSynced;
  s.current.path = L"/a.txt";
  s.current.remoteId = L"item-id";
  s.current.mtime = kSynced;
  c.arrange(s);
  // Copied after arrange, so a case about a folder sets the flag on `current` alone and the two
  // versions cannot disagree.
  s.previous.isDirectory = s.current.isDirectory;

  // The change keeps a pointer to this entry, which must therefore outlive it.
  ListLinkEntry<RemoteFileInfo> entry;
  entry.SetPrevious(s.previous);
  entry.SetCurrent(s.current);
  entry.LinkIds();
  ChangeData change(s.side, s.flags, &entry);
  change.deleteOldPathFirst = s.deleteOldPathFirst;
  // Neither pending nor finished, so that whichever of the two is found afterwards was set by the
  // rule.
  change.state = ChangeData::kRunning;

  ChangeOperation operation(s.host, change);
  // Runs the call to its end beforehand: the rules read its result and do not start it.
  if (s.inner) Common::SyncCompletion(*s.inner).TimedWait(0);
  // The operation holds the temporary file open as during a transfer, so that a rule which moves
  // or deletes it has to cope with the open handle. The check for existence keeps a download row
  // without a file from creating one.
  if (c.code == kResultDownload && s.Exists(L"/.download")) {
    operation.OpenFile(s.root + L"/.download", Common::File::WriteAccess | Common::File::ShareRead,
                       TransferItem::kDownload, 0, L"a.txt");
  }
  // Both events are prepared before the outcome is known. The rule picks one of them, replaces it
  // or records none.
  operation.SetOperation(s.inner, Event(c.code, L"a.txt"), Event(ErrorCodeOf(c.code), L"a.txt"));
  s.host.OnFinished(operation, c.failed ? s.failure.get() : nullptr);

  EXPECT_EQ(change.state, c.outcome.state);
  std::vector<int> codes;
  for (const Event& event : change.events) codes.push_back(event.m_code);
  // Compares the whole sequence, so an extra or a missing event fails as surely as a wrong one.
  EXPECT_EQ(codes, c.outcome.events);
  if (!change.events.empty()) {
    EXPECT_EQ(change.events.back().GetException() != nullptr, c.outcome.lastFailed);
  }
  if (c.check) c.check(s, change);
}

TEST(ExecutorRulesTest, EachCaseEndsRetriesOrSetsAsideItsChangeAsTheRuleSays) {
  for (const RuleCase& c : Cases()) RunCase(c);
}

// Our rename on the service met another member's item at the new name. By the time the refusal is handled,
// their item may have come down to that name here (ours went aside for it): only an item that is ours (by
// its file id) moves aside; theirs keeps its name, and ours is renamed from where it stands once that is
// observed.
TEST(ExecutorRulesTest, ARenameRefusedForAnotherMembersItemMovesOnlyOurOwnItemAside) {
  // Both rounds send the same refusal and the same record path; what differs is whose file stands
  // at "/b.txt".
  for (const bool oursAtTheName : {true, false}) {
    SCOPED_TRACE(oursAtTheName ? "our file at the new name" : "their file at the new name");
    const TestSupport::TempFolder folder;
    Situation s(folder);
    s.PutFile(L"/b.txt", 6, kLater);
    s.PutFile(L"/mine.txt", 4, kLater);
    // Reads the file id from disk: that of "/b.txt" in the first round and that of "/mine.txt" in
    // the second, where the file at "/b.txt" is theirs.
    LocalFileInfo current = LocalFileInfo::FromPath(s.root + (oursAtTheName ? L"/b.txt" : L"/mine.txt"));
    // Overwritten in both rounds, so the path claims that our item is at the new name even when it
    // is not. Only the file id can show the difference.
    current.path = L"/b.txt";
    current.remoteId = L"item-id";
    LocalFileInfo previous = current;
    previous.path = L"/a.txt";
    // An entry with local records, unlike the one in RunCase, because the rule has to compare the
    // local file id.
    ListLinkEntry<LocalFileInfo> entry;
    entry.SetPrevious(previous);
    entry.SetCurrent(current);
    entry.LinkIds();
    ChangeData change(kRemoteSide, kChangeRenamed, &entry);
    change.state = ChangeData::kRunning;
    ChangeOperation operation(s.host, change);
    operation.SetOperation(nullptr, Event(kResultRemoteRename, L"b.txt", L"a.txt"),
                           Event(kEventRemoteRenameFailed, L"b.txt", L"a.txt"));
    const auto failure = ServiceError(Ids::FILE_ALREADY_EXIST, L"their-id");
    s.host.OnFinished(operation, failure.get());

    EXPECT_EQ(change.state, ChangeData::kFinished);
    EXPECT_TRUE(change.events.empty());
    // In the first round "/b.txt" is ours and gets another name; in the second it stays. The
    // change is finished without an event either way.
    EXPECT_EQ(s.Exists(L"/b.txt"), !oursAtTheName);
    EXPECT_EQ(s.MovedAside(L"/b.txt"), oursAtTheName);
    EXPECT_TRUE(s.Exists(L"/mine.txt"));
  }
}

TEST(ExecutorRulesTest, EveryResultCodeHasARuleForBothOutcomesAndEveryRuleACase) {
  for (int code : {kResultDownload, kResultLocalFolderCreated, kResultLocalFolderDeleted, kResultLocalFileDeleted,
                   kResultLocalRename, kResultUpload, kResultRemoteFolderCreated, kResultRemoteFolderDeleted,
                   kResultRemoteFileDeleted, kResultRemoteRename, kResultVerification}) {
    for (bool failed : {false, true}) {
      // A search that finds no rule still returns one, as the last test shows, so comparing the
      // code is what proves that the rule was made for it.
      EXPECT_EQ(FindOutcomeRule(code, failed).resultCode, code) << code << (failed ? " failed" : " succeeded");
    }
  }
  // Keyed by code and outcome, so several rows for one pair count once and the lookup below gives
  // either 0 or 1.
  std::set<std::pair<int, bool>> covered;
  for (const RuleCase& c : Cases()) covered.emplace(c.code, c.failed);
  for (const OutcomeRule& rule : OutcomeRules()) {
    EXPECT_EQ(covered.count({rule.resultCode, rule.failed}), 1u)
        << "no case for the rule \"" << rule.name << "\" of " << rule.resultCode;
  }
}

TEST(ExecutorRulesTest, AnOutcomeNoRuleNamesIsReportedAsItIs) {
  // No rule has the code 99, so the search falls back on a general rule for the outcome.
  EXPECT_STREQ(FindOutcomeRule(99, false).name, "done");
  EXPECT_STREQ(FindOutcomeRule(99, true).name, "failed");
}

}  // namespace
}  // namespace HVXSync::Impl2
