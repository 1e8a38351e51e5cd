/*
 * Copies or moves a list of entries between two folders on a thread of its own, one synchronous
 * web API call after another. Each entry is first sent without permission to overwrite; when the
 * server answers that the target exists, both entries are looked up in folder listings and the
 * handler decides whether the call is repeated with overwriting. The first entry that fails ends
 * the run, and entries finished before it stay done. The call in progress is shared under m_mutex,
 * so that an abort from another thread can reach it.
 */
#include "webapi/methods/BatchCopyMove.h"

#include <stdexcept>

#include "webapi/methods/ApiMethod.h"
#include "webapi/methods/ErrorIds.h"
#include "webapi/methods/FileMethods.h"
#include "webapi/methods/FolderMethods.h"
#include "webapi/transport/ClientExceptions.h"
#include "webapi/transport/JobExceptions.h"

namespace HVXClient {
namespace {

// Entry names are appended to the path directly, so "docs" and "a.txt" would become "docsa.txt"
// without the final "/". An empty path is refused too, and the exception's text is the parameter's
// name.
void CheckFolderPath(const std::wstring& path, const char* name) {
  if (path.empty() || path.back() != L'/') throw std::invalid_argument(name);
}

// A folder entry may be named with its trailing "/"; listings name it without.
std::wstring ListedName(std::wstring name) {
  while (name.size() > 1 && name.back() == L'/') name.pop_back();
  // "sub/" becomes "sub"; a lone "/" stays, so the name is not emptied.
  return name;
}

}  // namespace

BatchCopyMove<wchar_t>::BatchCopyMove(Client& client, int mode, std::wstring sourceFilespaceId, std::wstring sourcePath,
                                      std::vector<EntryName> entries, std::wstring destinationFilespaceId,
                                      std::wstring destinationPath, std::shared_ptr<EventHandler> handler)
    : Common::ThreadOperation("hvx-copy-move"),
      m_client(client),
      m_mode(mode),
      m_sourceFilespaceId(std::move(sourceFilespaceId)),
      m_sourcePath(std::move(sourcePath)),
      m_entries(std::move(entries)),
      m_destinationFilespaceId(std::move(destinationFilespaceId)),
      m_destinationPath(std::move(destinationPath)),
      m_handler(std::move(handler)) {
  // Checked on the members, since the arguments have been moved from, and before registering, so a
  // refused path leaves no registration behind.
  CheckFolderPath(m_sourcePath, "srcPath");
  CheckFolderPath(m_destinationPath, "dstPath");
  m_registration = m_client.GetTransport().Register(m_shutdownHook);
}

// Joins while the members still exist, because the thread uses them until it ends; aborting first
// keeps the join from waiting for the remaining entries.
BatchCopyMove<wchar_t>::~BatchCopyMove() {
  Abort();
  Join();
}

void BatchCopyMove<wchar_t>::Abort() noexcept {
  AbortWithoutWaiting();
  // The abort is requested before this lock is taken, and RunCall checks for it under the same
  // lock: either the call is found here or RunCall refuses to start it. Holding the lock also
  // keeps the call alive while it is aborted.
  std::lock_guard lock(m_mutex);
  if (m_current) m_current->Abort();
}

void BatchCopyMove<wchar_t>::AbortWithoutWaiting() noexcept {
  Common::ThreadOperation::Abort();
  // A question the handler is asking would otherwise hold the thread until somebody answers it.
  if (m_handler) m_handler->OnAbort();
}

// Counts entries, not bytes: two of five finished gives done 2, total 5. An entry skipped after a
// conflict counts as done.
Common::Progress BatchCopyMove<wchar_t>::GetProgress() const {
  Common::Progress progress;
  progress.done = m_entriesDone.load();
  progress.total = static_cast<std::int64_t>(m_entries.size());
  return progress;
}

std::wstring BatchCopyMove<wchar_t>::GetDescription() const {
  std::wstring text = L"srcFsId=" + m_sourceFilespaceId + L", srcPath=" + m_sourcePath + L", dstFsId=" +
                      m_destinationFilespaceId + L", dstPath=" + m_destinationPath + L", entries=";
  for (const EntryName& entry : m_entries) text += entry.m_name + L",";
  return text;
}

void BatchCopyMove<wchar_t>::Run() {
  // The registration goes before the completion is delivered, outside the mutex.
  struct ReleaseRegistration {
    BatchCopyMove& owner;
    ~ReleaseRegistration() {
      // Declared before the lock, so it is destroyed after the lock is released; this also happens
      // when RunEntries throws.
      std::unique_ptr<Common::OperationRegistry::Registration> registration;
      std::lock_guard lock(owner.m_mutex);
      registration = std::move(owner.m_registration);
    }
  } release{*this};
  RunEntries();
}

void BatchCopyMove<wchar_t>::RunEntries() {
  const int failedReason = m_mode == kMove ? ExBatchCopyMove::kMoveFailed : ExBatchCopyMove::kEntryFailed;
  for (const EntryName& entry : m_entries) {
    if (IsAbortRequested()) return;
    try {
      // The inner try lets the outer handlers also catch what ResolveConflict throws from inside
      // the inner handler, so a failed lookup or repeat is reported with the entry's path as well.
      try {
        ProcessEntry(entry, false);
      } catch (const ExAPIFailure& e) {
        if (e.GetErrorId() != ErrorIds::FILE_ALREADY_EXIST) throw;
        ResolveConflict(entry);
        if (IsAbortRequested()) return;  // cancelled while the user was asked: not counted
      }
    } catch (const Common::ExAbort&) {
      // Passed on unwrapped, so a cancellation is not reported as a failed entry.
      throw;
    } catch (const Common::Exception& e) {
      // Whatever failed (a call, a listing the client could not read), the entry ends the operation.
      throw ExBatchCopyMove(failedReason, m_sourcePath + entry.m_name, std::shared_ptr<Common::Exception>(e.Clone()));
    } catch (const std::exception& e) {
      throw ExBatchCopyMove(failedReason, m_sourcePath + entry.m_name,
                            std::make_shared<Common::ExUnknownStdException>(e));
    }
    ++m_entriesDone;
  }
}

void BatchCopyMove<wchar_t>::ProcessEntry(const EntryName& entry, bool overwrite) {
  const std::wstring source = m_sourcePath + entry.m_name;
  const std::wstring destination = m_destinationPath + entry.m_newName;
  if (m_mode == kMove) {
    API<wchar_t>::RenImpl::Params params;
    params.filespaceId = m_sourceFilespaceId;
    params.newFilespaceId = m_destinationFilespaceId;
    params.pairs = {{source, destination}};
    // Both stay false on the first attempt, so an existing target comes back as FILE_ALREADY_EXIST
    // instead of being replaced.
    params.replace = overwrite;
    params.merge = overwrite;
    RunCall<API<wchar_t>::RenImpl>(params);
    return;
  }
  API<wchar_t>::CopyImpl::Params params;
  params.filespaceId = m_sourceFilespaceId;
  params.path = source;
  params.newFilespaceId = m_destinationFilespaceId;
  params.newPath = destination;
  // Moves have returned above, so this is a mode that copies the file version with this time.
  if (m_mode != kCopy) params.versionTime = entry.m_versionTime;
  params.replace = overwrite;
  params.merge = overwrite;
  RunCall<API<wchar_t>::CopyImpl>(params);
}

// Replacing repeats the call with overwriting, cancelling ends the whole run as an abort, and any
// other answer skips the entry. A failure of the repeated call is not asked about again.
void BatchCopyMove<wchar_t>::ResolveConflict(const EntryName& entry) {
  // A copy, so that ApplyVersionInfo does not change the cached listing.
  DirEntry source = FindEntry(m_sourceCache, m_sourceFilespaceId, m_sourcePath, entry.m_name);
  if (m_mode != kCopy && m_mode != kMove) ApplyVersionInfo(source, entry);
  const DirEntry destination =
      FindEntry(m_destinationCache, m_destinationFilespaceId, m_destinationPath, entry.m_newName);
  // Without a handler nobody can agree to overwrite, so a conflict cancels the run.
  const int answer = m_handler ? m_handler->OnConflict(source, destination) : kCancel;
  // Comes before the answer is used, since a question ended by OnAbort may return any value.
  if (IsAbortRequested()) return;
  if (answer == kReplace) {
    ProcessEntry(entry, true);
  } else if (answer == kCancel) {
    throw Common::ExAbort();
  }
}

// Looks in the cached listing first and lists the folder again only on a miss, which also finds
// entries created since. The reference points into the cache and is invalid once a later miss
// replaces it.
const BatchCopyMove<wchar_t>::DirEntry& BatchCopyMove<wchar_t>::FindEntry(std::vector<DirEntry>& cache,
                                                                          const std::wstring& filespaceId,
                                                                          const std::wstring& folder,
                                                                          const std::wstring& name) {
  const std::wstring wanted = ListedName(name);
  const auto find = [&]() -> const DirEntry* {
    for (const DirEntry& candidate : cache) {
      if (candidate.entryName == wanted) return &candidate;
    }
    return nullptr;
  };
  if (const DirEntry* found = find()) return *found;
  try {
    cache = RunCall<API<wchar_t>::DirImpl>(API<wchar_t>::DirImpl::Params(filespaceId, folder)).entries;
  } catch (const Common::ExAbort&) {
    throw;
  } catch (const Common::Exception& e) {
    throw ExBatchCopyMove(ExBatchCopyMove::kListing, folder, std::shared_ptr<Common::Exception>(e.Clone()));
  }
  if (const DirEntry* found = find()) return *found;
  throw ExBatchCopyMove(ExBatchCopyMove::kEntryNotFound, folder + name);
}

// Shows the handler the time, size and author of the version being copied instead of the current
// file's. The version is found by its exact time, the first match winning; no match is an error.
void BatchCopyMove<wchar_t>::ApplyVersionInfo(DirEntry& source, const EntryName& entry) {
  const std::wstring path = m_sourcePath + entry.m_name;
  Records::FileVersionList versions;
  try {
    versions = RunCall<API<wchar_t>::GetFileVersionsImpl>({m_sourceFilespaceId, path});
  } catch (const Common::ExAbort&) {
    throw;
  } catch (const Common::Exception& e) {
    throw ExBatchCopyMove(ExBatchCopyMove::kVersions, path, std::shared_ptr<Common::Exception>(e.Clone()));
  }
  for (const auto& version : versions.versions) {
    if (version.modifyTime != entry.m_versionTime) continue;
    source.modifyTime = version.modifyTime;
    source.size = version.size;
    source.modifyMember = version.modifyMember;
    source.modifyMemberdisplayname = version.modifyMemberdisplayname;
    return;
  }
  throw ExBatchCopyMove(ExBatchCopyMove::kEntryNotFound, path);
}

template <class Impl>
typename Impl::Result BatchCopyMove<wchar_t>::RunCall(const typename Impl::Params& params) {
  // No retry policy is passed, so a failed attempt is final.
  auto call = std::make_shared<APIMethod<Impl, Client::kTicketAndRelogin>>(&m_client, params);
  {
    std::lock_guard lock(m_mutex);
    if (IsAbortRequested()) throw Common::ExAbort();
    m_current = call;
  }
  // Clears m_current on failure too. The local pointer outlives this guard, so the call is
  // destroyed after the mutex is released.
  struct Clear {
    BatchCopyMove& owner;
    ~Clear() {
      std::lock_guard lock(owner.m_mutex);
      owner.m_current.reset();
    }
  } clear{*this};
  Common::RunSync(*call);
  return call->GetResult();
}

}  // namespace HVXClient
