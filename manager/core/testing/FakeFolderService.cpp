/*
 * Stands in for the folder service in memory, with filespaces, folders and failures set by the
 * caller. A listing made by CreateGetFileSpaces or CreateDir is queued by Begin, and one thread
 * owned by the fake completes the queue in order; while listings are held they wait in a second
 * queue until ReleaseListings or the destructor moves them over. GetFileSpaces, Dir, MkDir and Ren
 * answer at once on the caller's thread, and the queued listings go through the first two of these
 * for their results. One mutex guards the shared state and one condition variable announces
 * changes to the queues.
 */
#include "manager/core/testing/FakeFolderService.h"

#include <exception>
#include <functional>

#include "common/Exception.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUiTesting {

namespace {

// One asynchronous listing, which is both the operation its caller sees and the entry in the
// fake's queue. It must be owned by a shared_ptr, since Begin hands out shared_from_this, and it
// refers to the service by plain reference, so the fake has to outlive its use.
template <class Result>
class FakeListing final : public IFolderChooserService::Listing<Result>,
                          public FakeFolderService::Pending,
                          public std::enable_shared_from_this<FakeListing<Result>> {
 public:
  FakeListing(FakeFolderService& service, std::function<Result()> produce, std::wstring description)
      : m_service(service), m_produce(std::move(produce)), m_description(std::move(description)) {}

  bool Begin(const std::shared_ptr<Common::Completion>& completion) override {
    // Stored before queuing, because the fake's thread may run Complete before Begin has returned.
    m_completion = completion;
    m_service.Queue(this->shared_from_this(), this->shared_from_this(), completion);
    return false;
  }
  // Rethrows on the caller's thread what Complete caught on the fake's thread; to be called after
  // the completion has been told.
  void End() override {
    if (m_failure) {
      std::rethrow_exception(m_failure);
    }
  }
  // Only sets the flag and counts the first call. The listing stays in its queue: a held one still
  // needs releasing, and then ends with ExAbort. An abort that comes once Complete has passed its
  // check no longer changes the outcome.
  void Abort() noexcept override {
    if (!m_aborted.exchange(true)) {
      m_service.CountAbort();
    }
  }
  std::uint32_t GetId() const override { return m_id; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return m_description; }
  Result GetResult() const override { return m_result; }

  // On the fake's thread.
  void Complete() override {
    if (m_aborted) {
      m_failure = std::make_exception_ptr(Common::ExAbort());
    } else {
      try {
        // The service call happens here and not in Begin, so Calls() records it on completion, and
        // a listing aborted earlier leaves no record. It takes the fake's lock, so Complete must
        // run without that lock.
        m_result = m_produce();
      } catch (...) {
        m_failure = std::current_exception();
      }
    }
    // The local keeps the completion alive through the call, while the listing itself has already
    // let go of it.
    const std::shared_ptr<Common::Completion> completion = std::move(m_completion);
    completion->OnComplete(this, Common::kCompletedElsewhere);
  }

 private:
  FakeFolderService& m_service;
  const std::function<Result()> m_produce;
  const std::wstring m_description;
  const std::uint32_t m_id = Common::NewOperationId();
  std::atomic<bool> m_aborted{false};
  std::shared_ptr<Common::Completion> m_completion;
  // The result and the failure have no lock: they are written before OnComplete and are meant to
  // be read after it.
  Result m_result;
  std::exception_ptr m_failure;
};

// "/a/b" gives "/a"; "/a" and a path without a slash both give "/".
std::wstring ParentOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  return slash == 0 || slash == std::wstring::npos ? L"/" : path.substr(0, slash);
}

// "/a/b" gives "b". Without a slash, npos + 1 wraps to 0 and the whole string is returned.
std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'/') + 1); }

}  // namespace

// Run starts using the lock and the queues at once, so m_thread has to be initialized after the
// other members.
FakeFolderService::FakeFolderService() : m_thread([this] { Run(); }) {}

FakeFolderService::~FakeFolderService() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    // Held listings are completed too, not dropped, so that whoever waits for one gets its answer
    // before the join.
    while (!m_held.empty()) {
      m_ready.push_back(std::move(m_held.front()));
      m_held.pop_front();
    }
  }
  m_changed.notify_all();
  m_thread.join();
}

void FakeFolderService::Run() {
  for (;;) {
    std::shared_ptr<Pending> next;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [&] { return m_stop || !m_ready.empty(); });
      // Being awake with nothing ready means m_stop is set; the thread leaves only after draining
      // the queue.
      if (m_ready.empty()) {
        return;
      }
      next = std::move(m_ready.front());
      m_ready.pop_front();
      // Set under the same lock as the pop, otherwise WaitUntilAllCompleted could see an empty
      // queue while this listing is still running.
      m_completing = true;
    }
    next->Complete();
    next.reset();
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_completing = false;
    }
    m_changed.notify_all();
  }
}

void FakeFolderService::SetServerEdition(bool server) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_server = server;
}

void FakeFolderService::SetLoggedIn(bool loggedIn) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_loggedIn = loggedIn;
}

void FakeFolderService::SetMemberOrganizationId(std::wstring id) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_organizationId = std::move(id);
}

void FakeFolderService::SetFilespaces(std::vector<HVXClient::Records::Filespace> filespaces) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_filespaces = std::move(filespaces);
  for (const auto& filespace : m_filespaces) {
    // Gives each filespace a root that can be listed; folders already set for it are kept.
    m_folders.try_emplace({filespace.fileSpaceId, L"/"});
  }
}

void FakeFolderService::SetFolders(const std::wstring& filespaceId, const std::wstring& path,
                                   std::vector<std::wstring> names) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& name : names) {
    // Each named child gets an entry of its own, since Dir refuses a path without one. For "/a"
    // and the name "b" the key is "/a/b"; for the root the prefix is dropped, giving "/b" and not
    // "//b".
    m_folders.try_emplace({filespaceId, (path == L"/" ? L"" : path) + L"/" + name});
  }
  m_folders[{filespaceId, path}] = std::move(names);
}

// The failure stays in force for that exact call and path until it is cleared with an empty
// errorId. Ren is matched by its old path.
void FakeFolderService::SetFailure(const std::wstring& call, const std::wstring& path, std::string errorId) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (errorId.empty()) {
    m_failures.erase({call, path});
  } else {
    m_failures[{call, path}] = std::move(errorId);
  }
}

// Affects only listings begun afterwards; ending the hold does not release those already held.
void FakeFolderService::HoldListings(bool hold) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_hold = hold;
}

// Releases the oldest first and returns how many there were to release: asked for 3 with 2 held,
// it returns 2.
std::size_t FakeFolderService::ReleaseListings(std::size_t count) {
  std::size_t released = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    while (released < count && !m_held.empty()) {
      m_ready.push_back(std::move(m_held.front()));
      m_held.pop_front();
      ++released;
    }
  }
  m_changed.notify_all();
  return released;
}

std::vector<FakeFolderService::Call> FakeFolderService::Calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

bool FakeFolderService::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] { return m_held.size() >= count; });
}

std::size_t FakeFolderService::HeldCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_held.size();
}

std::size_t FakeFolderService::AbortCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_aborts;
}

// Lists every listing begun so far, completed ones included; these references keep the operations
// and completions alive as long as the fake.
std::vector<std::pair<std::shared_ptr<Common::Operation>, std::shared_ptr<Common::Completion>>>
FakeFolderService::Begun() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_begun;
}

// Held listings don't count as outstanding, so this can return true while some still wait for
// release.
bool FakeFolderService::WaitUntilAllCompleted(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, timeout, [&] { return m_ready.empty() && !m_completing; });
}

void FakeFolderService::Queue(std::shared_ptr<Pending> pending, std::shared_ptr<Common::Operation> operation,
                              std::shared_ptr<Common::Completion> completion) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Once the destructor has set m_stop a hold no longer applies, so a listing begun from a
    // completion during the drain is completed as well.
    m_begun.emplace_back(std::move(operation), std::move(completion));
    (m_hold && !m_stop ? m_held : m_ready).push_back(std::move(pending));
  }
  m_changed.notify_all();
}

void FakeFolderService::CountAbort() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_aborts;
}

bool FakeFolderService::IsServerEdition() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_server;
}

bool FakeFolderService::IsLoggedNoWait() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_loggedIn;
}

std::wstring FakeFolderService::GetMemberOrganizationId() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_organizationId;
}

std::shared_ptr<IFolderChooserService::FilespacesListing> FakeFolderService::CreateGetFileSpaces(bool showAnonymous) {
  return std::make_shared<FakeListing<HVXClient::Records::FilespaceList>>(
      *this, [this, showAnonymous] { return GetFileSpaces(showAnonymous); }, L"getfilespaces");
}

std::shared_ptr<IFolderChooserService::FolderListing> FakeFolderService::CreateDir(const std::wstring& filespaceId,
                                                                                   const std::wstring& path) {
  return std::make_shared<FakeListing<HVXClient::Records::DirEntryList>>(
      *this, [this, filespaceId, path] { return Dir(filespaceId, path); }, L"dir " + path);
}

HVXClient::Records::FilespaceList FakeFolderService::GetFileSpaces(bool showAnonymous) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.push_back({L"GetFileSpaces", L"", showAnonymous ? L"anonymous" : L"", L""});
  ThrowFailureLocked(L"GetFileSpaces", L"");
  return FilespacesLocked(showAnonymous);
}

HVXClient::Records::DirEntryList FakeFolderService::Dir(const std::wstring& filespaceId, const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Recorded before the failure check, so refused calls show up in Calls() too.
  m_calls.push_back({L"Dir", filespaceId, path, L""});
  ThrowFailureLocked(L"Dir", path);
  return FoldersLocked(filespaceId, path);
}

void FakeFolderService::MkDir(const std::wstring& filespaceId, const std::wstring& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.push_back({L"MkDir", filespaceId, path, L""});
  ThrowFailureLocked(L"MkDir", path);
  // MkDir of "/a/b" adds "b" to the names under "/a", then gives "/a/b" an empty list of its own.
  m_folders[{filespaceId, ParentOf(path)}].push_back(NameOf(path));
  m_folders.try_emplace({filespaceId, path});
}

void FakeFolderService::Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.push_back({L"Ren", filespaceId, oldPath, newPath});
  ThrowFailureLocked(L"Ren", oldPath);
  // Serves moves as well as renames: "/a/x" to "/b/y" takes "x" out of "/a", appends "y" to "/b"
  // and carries the list of names over to the new key.
  auto& siblings = m_folders[{filespaceId, ParentOf(oldPath)}];
  std::erase(siblings, NameOf(oldPath));
  m_folders[{filespaceId, ParentOf(newPath)}].push_back(NameOf(newPath));
  const auto moved = m_folders.find({filespaceId, oldPath});
  if (moved != m_folders.end()) {
    m_folders[{filespaceId, newPath}] = std::move(moved->second);
    m_folders.erase(moved);
  }
}

// Like the other Locked helpers it needs m_lock held by the caller and must not take it again, as
// the mutex is not recursive.
void FakeFolderService::ThrowFailureLocked(const std::wstring& call, const std::wstring& path) const {
  const auto failure = m_failures.find({call, path});
  if (failure != m_failures.end()) {
    throw HVXClient::ExAPIFailure(HVXClient::ExAPIFailure::kErrorId, 200, failure->second,
                                  "the service refused: " + failure->second);
  }
}

HVXClient::Records::FilespaceList FakeFolderService::FilespacesLocked(bool showAnonymous) const {
  HVXClient::Records::FilespaceList list;
  for (const auto& filespace : m_filespaces) {
    if (showAnonymous || !filespace.ACLAnonymousAccess) {
      list.filespaces.push_back(filespace);
    }
  }
  return list;
}

HVXClient::Records::DirEntryList FakeFolderService::FoldersLocked(const std::wstring& filespaceId,
                                                                  const std::wstring& path) const {
  const auto folders = m_folders.find({filespaceId, path});
  if (folders == m_folders.end()) {
    throw HVXClient::ExAPIFailure(HVXClient::ExAPIFailure::kErrorId, 200, "FILE_DOES_NOT_EXIST", "no such folder");
  }
  HVXClient::Records::DirEntryList list;
  // Every existing folder lists this one file ahead of its subfolders, so a folder with two
  // subfolders answers three entries and one with none still answers one.
  HVXClient::Records::DirEntry file;
  file.type = HVXClient::Records::DirEntry::kFile;
  file.entryName = L"notes.txt";
  list.entries.push_back(file);
  for (const auto& name : folders->second) {
    HVXClient::Records::DirEntry folder;
    folder.type = HVXClient::Records::DirEntry::kFolder;
    folder.entryName = name;
    list.entries.push_back(folder);
  }
  return list;
}

}  // namespace HVXUiTesting
