/*
 * Puts one shared rule list in front of another file system: each checked call is counted, may be
 * held, may fail, and otherwise goes to the target with its arguments as given. The double and the
 * open files it hands out share that list, so a rule added later also applies to files already
 * open. One mutex guards the rules, counts and faked free space, and one condition variable serves
 * both held calls and tests waiting for a call to be held. Tree removal is checked from inside, as
 * the target asks before each step. A test adds a block before it waits for it, and releases it
 * afterwards with an equal call and path match.
 */
#include "platform/testing/FaultInjectionFileSystem.h"

#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "platform/SystemError.h"

namespace Platform::Testing {

// Compares text only: no case folding, no resolving of "..", doubled slashes or links.
bool PathMatch::Matches(const std::wstring& path) const {
  switch (m_kind) {
    case Kind::Exactly: return path == m_path;
    case Kind::Any: return true;
    case Kind::Under:
      // The prefix must end at a path boundary. With folder "/a/b", "/a/b/c" matches because its
      // character 4 is "/", while "/a/bc" has "c" there and does not. A folder given as "/a/" ends
      // in its own boundary, so "/a/x" matches but "/a" is too short. The index is read only when
      // the path is longer than the folder, as equal lengths are settled before it.
      return path.compare(0, m_path.size(), m_path) == 0 &&
             (path.size() == m_path.size() || path[m_path.size()] == L'/' ||
              (!m_path.empty() && m_path.back() == L'/'));
  }
  return false;
}

// The faults and the count of calls, shared by the double and the handles it gave out.
class FaultInjectionFileSystem::Faults {
 public:
  // What a call meets: 0 to go on to the target, else the error to return (LastErrno already set).
  DWORD Check(FileCall call, const std::wstring& path) { return Check(call, path, nullptr); }
  // `secondPath` is the target of a move and null for calls with one path. A rule then applies
  // when either path matches, and it is used up once per call, not once per path.
  DWORD Check(FileCall call, const std::wstring& path, const std::wstring* secondPath) {
    std::unique_lock lock(m_mutex);
    // Counted before the loop, so a held call is visible to CountCalls at once and is not counted
    // again when it is rechecked after a release.
    ++m_counts[{call, path}];
    if (secondPath != nullptr) ++m_counts[{call, *secondPath}];
    const auto matches = [&](const Rule& rule) {
      return rule.call == call &&
             (rule.paths.Matches(path) || (secondPath != nullptr && rule.paths.Matches(*secondPath)));
    };
    // Each pass looks for the first matching block from the start of the list, since releasing one
    // block may leave the call under another. With blocks on "/a/b" and on the tree "/a", a call
    // on "/a/b" needs both released.
    for (;;) {
      Rule* block = nullptr;
      for (Rule& rule : m_rules) {
        if (rule.isBlock && matches(rule)) {
          block = &rule;
          break;
        }
      }
      if (block == nullptr) break;
      // The rule may go (Release, Clear) while the call waits: wait on its generation, not on the rule.
      const std::uint64_t id = block->id;
      // Changed under the lock before the notify, so WaitUntilBlocked sees the new number when it
      // wakes. Only the block that holds the call gets it: a later block that also matches still
      // shows 0.
      ++block->waiting;
      m_changed.notify_all();
      // The wait gives up the mutex, so other calls and the test go on meanwhile. Rules added or
      // erased in that time can move the vector's elements, which leaves `block` dangling; only
      // `id` may be used from here.
      m_changed.wait(lock, [&] { return FindRule(id) == nullptr; });
    }
    // Runs under the same lock as the last search for blocks, on the rules as they are now. A
    // failure added while the call was held therefore still hits it after the release.
    for (Rule& rule : m_rules) {
      if (rule.isBlock || rule.callsLeft == 0 || !matches(rule)) continue;
      // Only positive numbers count down; kEveryCall (-1) stays as it is. With 2 calls, the number
      // goes 2, 1, 0, and the third call skips the spent rule and may meet a later matching
      // failure.
      if (rule.callsLeft > 0) --rule.callsLeft;
      SetLastErrno(rule.systemErrno);
      return rule.error;
    }
    return kErrorSuccess;
  }

  // No notify is needed: a new failure neither ends a block nor makes a call wait, and those are
  // the only things waited for.
  void AddFailure(FileCall call, const PathMatch& paths, DWORD error, int systemErrno, int calls) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(Rule{++m_lastId, call, paths, false, error, systemErrno, calls, 0});
  }

  // The new block holds calls checked from now on; one already forwarded to the target is not
  // stopped.
  void AddBlock(FileCall call, const PathMatch& paths) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back(Rule{++m_lastId, call, paths, true, kErrorSuccess, 0, 0, 0});
  }

  // Returns at once when a call is already held, and does not use that up, so asking again gives
  // true until the block goes. Without such a block it waits out the whole time, unless another
  // thread adds one and a call reaches it.
  bool WaitUntilBlocked(FileCall call, const PathMatch& paths, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      const Rule* block = FindBlock(call, paths);
      return block != nullptr && block->waiting > 0;
    });
  }

  // Erases every block whose call and PathMatch are equal, duplicates included. Equality is not
  // coverage: releasing Any() leaves a block put on Under(folder) in place.
  void Release(FileCall call, const PathMatch& paths) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_rules, [&](const Rule& rule) { return rule.isBlock && rule.call == call && rule.paths == paths; });
    // Must wake all waiters: held calls and WaitUntilBlocked share the condition variable, so
    // waking just one could pick a thread whose condition is still false.
    m_changed.notify_all();
  }

  // Drops blocks and failures only. The call counts, the faked free space and the last id stay.
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
    m_changed.notify_all();
  }

  // Adds up the calls recorded under each matching path, so the match may differ from those used
  // for the rules. The counts run from the construction of the double.
  int CountCalls(FileCall call, const PathMatch& paths) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& [key, n] : m_counts) {
      if (key.first == call && paths.Matches(key.second)) count += n;
    }
    return count;
  }

  void SetFreeSpace(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_freeSpace = bytes;
  }
  std::optional<std::uint64_t> FreeSpace() const {
    std::lock_guard lock(m_mutex);
    return m_freeSpace;
  }

 private:
  // One record for both kinds of rule; `isBlock` tells which fields count. A block uses `waiting`,
  // a failure uses `error`, `systemErrno` and `callsLeft`. AddFailure and AddBlock fill it by
  // position, so a change in the field order must be made there too.
  struct Rule {
    std::uint64_t id;
    FileCall call;
    PathMatch paths;
    bool isBlock;
    DWORD error;
    int systemErrno;
    int callsLeft;  // failures: kEveryCall or the calls still to fail
    int waiting;    // blocks: calls that came to wait on it
  };

  const Rule* FindRule(std::uint64_t id) const {
    for (const Rule& rule : m_rules) {
      if (rule.id == id) return &rule;
    }
    return nullptr;
  }

  // Finds the first of equal blocks, which is also the one Check makes calls wait on, so its
  // `waiting` is the number to look at.
  const Rule* FindBlock(FileCall call, const PathMatch& paths) const {
    for (const Rule& rule : m_rules) {
      if (rule.isBlock && rule.call == call && rule.paths == paths) return &rule;
    }
    return nullptr;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;                          // rules changed, or a call came to wait
  std::vector<Rule> m_rules;                                  // guarded by m_mutex
  // Goes up for every rule and is not reset by Clear. An id used again could make a released call
  // mistake a new block for its own and sleep on.
  std::uint64_t m_lastId = 0;                                 // guarded by m_mutex
  std::map<std::pair<FileCall, std::wstring>, int> m_counts;  // guarded by m_mutex
  std::optional<std::uint64_t> m_freeSpace;                   // guarded by m_mutex
};

namespace {

// An open file of the target whose reads, writes and time changes meet the faults first.
class FaultInjectionFileHandle final : public FileHandle {
 public:
  FaultInjectionFileHandle(std::unique_ptr<FileHandle> inner, std::wstring path,
                           std::shared_ptr<FaultInjectionFileSystem::Faults> faults)
      : m_inner(std::move(inner)), m_path(std::move(path)), m_faults(std::move(faults)) {}

  // The count is zeroed before the check, so an injected failure reports 0 bytes instead of the
  // caller's old value.
  DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
    read = 0;
    if (const DWORD error = m_faults->Check(FileCall::Read, m_path); error != kErrorSuccess) return error;
    return m_inner->Read(buffer, n, read);
  }
  DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
    written = 0;
    if (const DWORD error = m_faults->Check(FileCall::Write, m_path); error != kErrorSuccess) return error;
    return m_inner->Write(buffer, n, written);
  }
  // Shares the Write faults with Write; the offset plays no part in the matching.
  DWORD WriteAt(const void* buffer, std::size_t n, std::uint64_t offset, std::size_t& written) override {
    written = 0;
    if (const DWORD error = m_faults->Check(FileCall::Write, m_path); error != kErrorSuccess) return error;
    return m_inner->WriteAt(buffer, n, offset, written);
  }
  DWORD GetSize(std::uint64_t& size) override { return m_inner->GetSize(size); }
  DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& newPosition) override {
    return m_inner->SetPointer(distance, origin, newPosition);
  }
  DWORD GetTimes(FILETIME& creation, FILETIME& lastAccess, FILETIME& lastWrite) override {
    return m_inner->GetTimes(creation, lastAccess, lastWrite);
  }
  DWORD SetLastWriteTime(FILETIME lastWrite) override {
    if (const DWORD error = m_faults->Check(FileCall::SetTime, m_path); error != kErrorSuccess) return error;
    return m_inner->SetLastWriteTime(lastWrite);
  }
  DWORD GetInformation(FileInformation& information) override { return m_inner->GetInformation(information); }
  DWORD GetStamp(ItemStamp& stamp) override { return m_inner->GetStamp(stamp); }
  bool IsOverlapped() const override { return m_inner->IsOverlapped(); }
  int NativeDescriptor() const override { return m_inner->NativeDescriptor(); }
  // Picks the kind of fault by direction, then lets the target's handle decide too, so success
  // needs both.
  DWORD AdmitOverlappedIo(bool write) override {
    if (const DWORD error = m_faults->Check(write ? FileCall::Write : FileCall::Read, m_path); error != kErrorSuccess) {
      return error;
    }
    return m_inner->AdmitOverlappedIo(write);
  }

 private:
  std::unique_ptr<FileHandle> m_inner;
  // Fixed at opening: after the file is moved, its reads and writes still match by the old path.
  std::wstring m_path;
  // Shared ownership keeps the rules and their mutex alive for a handle that outlives the double.
  std::shared_ptr<FaultInjectionFileSystem::Faults> m_faults;
};

}  // namespace

FaultInjectionFileSystem::FaultInjectionFileSystem(FileSystem& target)
    : m_target(target), m_faults(std::make_shared<Faults>()) {}

// Calls still held would otherwise wait for a release that nobody can give any more.
FaultInjectionFileSystem::~FaultInjectionFileSystem() { m_faults->Clear(); }

void FaultInjectionFileSystem::Fail(FileCall call, const PathMatch& paths, DWORD error, int systemErrno, int calls) {
  m_faults->AddFailure(call, paths, error, systemErrno, calls);
}

void FaultInjectionFileSystem::Block(FileCall call, const PathMatch& paths) { m_faults->AddBlock(call, paths); }

bool FaultInjectionFileSystem::WaitUntilBlocked(FileCall call, const PathMatch& paths, int timeoutMs) {
  return m_faults->WaitUntilBlocked(call, paths, timeoutMs);
}

void FaultInjectionFileSystem::Release(FileCall call, const PathMatch& paths) { m_faults->Release(call, paths); }

void FaultInjectionFileSystem::Clear() { m_faults->Clear(); }

int FaultInjectionFileSystem::CountCalls(FileCall call, const PathMatch& paths) const {
  return m_faults->CountCalls(call, paths);
}

DWORD FaultInjectionFileSystem::CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                                           DWORD flags, std::unique_ptr<FileHandle>& file) {
  // Emptied first, so the caller holds no file after an injected failure or one from the target.
  file.reset();
  if (const DWORD error = m_faults->Check(FileCall::Open, path); error != kErrorSuccess) return error;
  std::unique_ptr<FileHandle> inner;
  const DWORD error = m_target.CreateFile(path, access, share, disposition, flags, inner);
  // Only a successful open is wrapped; the wrapper takes over the target's handle and the path as
  // the caller wrote it.
  if (error == kErrorSuccess) file = std::make_unique<FaultInjectionFileHandle>(std::move(inner), path, m_faults);
  return error;
}

DWORD FaultInjectionFileSystem::OpenNamedStream(const std::wstring& path, const std::wstring& stream, DWORD access,
                                                DWORD share, DWORD disposition, DWORD flags,
                                                std::unique_ptr<FileHandle>& file) {
  file.reset();
  if (const DWORD error = m_faults->Check(FileCall::Open, path); error != kErrorSuccess) return error;
  std::unique_ptr<FileHandle> inner;
  const DWORD error = m_target.OpenNamedStream(path, stream, access, share, disposition, flags, inner);
  if (error == kErrorSuccess) file = std::make_unique<FaultInjectionFileHandle>(std::move(inner), path, m_faults);
  return error;
}

DWORD FaultInjectionFileSystem::CreateDirectory(const std::wstring& path) {
  if (const DWORD error = m_faults->Check(FileCall::CreateDirectory, path); error != kErrorSuccess) return error;
  return m_target.CreateDirectory(path);
}

DWORD FaultInjectionFileSystem::RemoveDirectory(const std::wstring& path) {
  if (const DWORD error = m_faults->Check(FileCall::RemoveDirectory, path); error != kErrorSuccess) return error;
  return m_target.RemoveDirectory(path);
}

DWORD FaultInjectionFileSystem::DeleteFile(const std::wstring& path) {
  if (const DWORD error = m_faults->Check(FileCall::Delete, path); error != kErrorSuccess) return error;
  return m_target.DeleteFile(path);
}

DWORD FaultInjectionFileSystem::MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) {
  // Passes both names, so a fault on the destination stops the move before the target has touched
  // the source.
  if (const DWORD error = m_faults->Check(FileCall::Move, from, &to); error != kErrorSuccess) return error;
  return m_target.MoveFileEx(from, to, flags);
}

DWORD FaultInjectionFileSystem::ExchangeNames(const std::wstring& from, const std::wstring& to, DWORD flags) {
  if (const DWORD error = m_faults->Check(FileCall::Move, from, &to); error != kErrorSuccess) return error;
  return m_target.ExchangeNames(from, to, flags);
}

DWORD FaultInjectionFileSystem::GetFileAttributes(const std::wstring& path, DWORD& attributes) {
  if (const DWORD error = m_faults->Check(FileCall::GetAttributes, path); error != kErrorSuccess) return error;
  return m_target.GetFileAttributes(path, attributes);
}

DWORD FaultInjectionFileSystem::GetItemStamp(const std::wstring& path, ItemStamp& stamp) {
  if (const DWORD error = m_faults->Check(FileCall::GetAttributes, path); error != kErrorSuccess) return error;
  return m_target.GetItemStamp(path, stamp);
}

DWORD FaultInjectionFileSystem::SetFileAttributes(const std::wstring& path, DWORD attributes) {
  if (const DWORD error = m_faults->Check(FileCall::SetAttributes, path); error != kErrorSuccess) return error;
  return m_target.SetFileAttributes(path, attributes);
}

// This query and the next two have no FileCall kind: they go straight to the target and are
// neither counted, held nor failed.
DWORD FaultInjectionFileSystem::GetLongPathName(const std::wstring& path, std::wstring& longPath) {
  return m_target.GetLongPathName(path, longPath);
}

bool FaultInjectionFileSystem::HasReadWriteAccess(const std::wstring& path) {
  return m_target.HasReadWriteAccess(path);
}

bool FaultInjectionFileSystem::IsFixedVolume(const std::wstring& path) { return m_target.IsFixedVolume(path); }

void FaultInjectionFileSystem::SetFreeSpace(std::optional<std::uint64_t> bytes) { m_faults->SetFreeSpace(bytes); }

DWORD FaultInjectionFileSystem::GetDiskFreeSpace(const std::wstring& path, std::uint64_t& freeBytes) {
  // Tests whether a value is set, not whether it is nonzero, so a faked 0 bytes gives a full disk.
  // The value is a copy taken under the lock, so a change from another thread cannot come between
  // test and use.
  if (const std::optional<std::uint64_t> faked = m_faults->FreeSpace()) {
    freeBytes = *faked;
    return kErrorSuccess;
  }
  return m_target.GetDiskFreeSpace(path, freeBytes);
}

DWORD FaultInjectionFileSystem::FindFirstFile(const std::wstring& folder, const std::wstring& mask,
                                              std::unique_ptr<FindHandle>& find) {
  find.reset();
  if (const DWORD error = m_faults->Check(FileCall::Find, folder); error != kErrorSuccess) return error;
  // The target's find handle is returned unwrapped: faults apply to starting the listing, not to
  // stepping through it.
  return m_target.FindFirstFile(folder, mask, find);
}

namespace {

// Maps a removal step to the kind of call that tests put faults on. The final return covers a
// value that the switch does not list.
FileCall CallOfStep(TreeStep step) {
  switch (step) {
    case TreeStep::ListFolder: return FileCall::Find;
    case TreeStep::SetAttributes: return FileCall::SetAttributes;
    case TreeStep::DeleteFile: return FileCall::Delete;
    case TreeStep::RemoveDirectory: return FileCall::RemoveDirectory;
  }
  return FileCall::Find;
}

}  // namespace

bool FaultInjectionFileSystem::RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors,
                                          const TreeStepCheck& check, TreeStepFailure& failure) {
  // Asks the faults first, so a step that fails here never reaches the caller's own check, and a
  // blocked step holds the removal at that point. An empty `check` permits the step. The lambda
  // refers to `check` and this object, so it must not be kept beyond the call.
  const TreeStepCheck checkFaults = [this, &check](TreeStep step, const std::wstring& stepPath) {
    if (const DWORD error = m_faults->Check(CallOfStep(step), stepPath); error != kErrorSuccess) return error;
    return check ? check(step, stepPath) : DWORD{kErrorSuccess};
  };
  return m_target.RemoveTree(path, resetAttributes, ignoreErrors, checkFaults, failure);
}

// The base is built before `m_installed`, so CurrentFileSystem() still gives the previous file
// system; taken after the installation, it would make the double forward to itself. Destruction
// runs the other way round: `m_installed` goes first, then the base releases the held calls.
ScopedFileFaultsForTest::ScopedFileFaultsForTest()
    : FaultInjectionFileSystem(CurrentFileSystem()), m_installed(*this) {}

}  // namespace Platform::Testing
