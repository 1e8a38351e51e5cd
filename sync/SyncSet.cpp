/*
 * Keeps the set of mirrors, one numbered folder apiece below the configuration folder. CreateSync
 * builds the shared implementation and loads it, which reopens the mirrors whose folders hold a
 * configuration; AddMirror picks a fresh folder for a new one. Registered mirrors stand in
 * m_mirrors, while MirrorOpened and MirrorStopped keep the count that StopAll waits on. m_listLock
 * guards the list, the folder counter, that count and the stopping flag, and the notify handler is
 * called after it is released.
 */
#include "sync/SyncSet.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <thread>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/PathCompare.h"
#include "sync/Mirror.h"

namespace HVXSync {

// Number 7 and a path whose file name is Photos give "0007[Photos]".
std::wstring MirrorFolderName(int number, const std::wstring& localPath) {
  wchar_t digits[16];
  std::swprintf(digits, std::size(digits), L"%04d", number);
  return digits + (L"[" + Common::FileUtils::GetFileName(localPath) + L"]");
}

// Reads the number back from the first four characters: "0012[Docs]" gives 12. A name that starts
// with no number gives 0, which cannot raise the counter in Load.
int MirrorFolderNumber(const std::wstring& folderName) {
  const std::wstring head = folderName.substr(0, 4);
  return static_cast<int>(std::wcstol(head.c_str(), nullptr, 10));
}

template <class MirrorType>
SyncImpl<MirrorType>::SyncImpl(NotifyHandler* notifyHandler, IServiceCalls* client,
                               std::shared_ptr<Common::Observer> observer, std::wstring configurationFolder,
                               const SyncSettings& settings, EngineParts parts)
    : m_notifyHandler(notifyHandler),
      m_client(client),
      m_observer(std::move(observer)),
      m_configurationFolder(std::move(configurationFolder)),
      m_settings(settings),
      m_parts(std::move(parts)) {}

// With no configuration folder set, the name stands alone as a relative path.
template <class MirrorType>
std::wstring SyncImpl<MirrorType>::FolderPath(const std::wstring& name) const {
  if (m_configurationFolder.empty()) return name;
  return Common::FileUtils::JoinPath(m_configurationFolder, name, Common::kLocalSeparator);
}

// Needs the object to be owned by a shared_ptr already, since each mirror is given
// shared_from_this(); so it cannot run from the constructor.
template <class MirrorType>
void SyncImpl<MirrorType>::Load() {
  {
    const std::lock_guard lock(m_listLock);
    m_folderCounter = 0;
    m_openMirrors = 0;
  }
  std::vector<std::wstring> folders;
  for (Common::FileList list(m_configurationFolder); !list.IsEnd(); list.Next()) {
    if (list.IsDirectory()) folders.push_back(list.GetName());
  }
  // The order a user sees in a folder window, whatever order the file system keeps.
  std::sort(folders.begin(), folders.end(), Common::PathLess());
  for (const std::wstring& name : folders) {
    const std::wstring folder = FolderPath(name);
    if (!Common::FileUtils::Exists(Common::FileUtils::JoinPath(folder, L"mirror_conf", Common::kLocalSeparator),
                                   false)) {
      continue;  // not a mirror's folder; left as it is
    }
    auto mirror = std::make_shared<MirrorType>(this->shared_from_this(), folder);
    mirror->Open(mirror, true);
    const std::lock_guard lock(m_listLock);
    // The highest number wins and gaps are not refilled: with mirrors in 0001 and 0003 the counter
    // ends at 3, and the next mirror is numbered 4.
    m_folderCounter = std::max(m_folderCounter, MirrorFolderNumber(name));
  }
}

template <class MirrorType>
std::shared_ptr<IMirror> SyncImpl<MirrorType>::AddMirror(const std::wstring& localPath, const std::wstring& filespaceId,
                                                         const std::wstring& remotePath, const IMirror::Info& info,
                                                         int syncMode, bool isAutomaticSync, bool batchDeletion) {
  std::wstring folder;
  {
    const std::lock_guard lock(m_listLock);
    // A folder left by a mirror whose removal failed, or put there by hand, is never taken over: its
    // database would make the new mirror believe its files were synchronized.
    do {
      // The counter moves on under the lock, so two mirrors added at once get different numbers.
      // From 3 it tries 0004 first, and goes on to 0005 if that name is taken by either kind of
      // item Exists tells apart.
      folder = FolderPath(MirrorFolderName(++m_folderCounter, localPath));
    } while (Common::FileUtils::Exists(folder, true) || Common::FileUtils::Exists(folder, false));
  }
  auto mirror = std::make_shared<MirrorType>(this->shared_from_this(), folder, localPath, filespaceId, remotePath, info,
                                             syncMode, isAutomaticSync, batchDeletion);
  mirror->Open(mirror, true);
  return mirror;
}

// The copy shares ownership, so a caller can go through it without the lock, and a mirror
// unregistered meanwhile stays alive as long as the copy does.
template <class MirrorType>
std::vector<std::shared_ptr<IMirror>> SyncImpl<MirrorType>::GetMirrors() {
  const std::lock_guard lock(m_listLock);
  return std::vector<std::shared_ptr<IMirror>>(m_mirrors.begin(), m_mirrors.end());
}

template <class MirrorType>
void SyncImpl<MirrorType>::StopAll() {
  {
    const std::lock_guard lock(m_listLock);
    // Set under the lock MirrorOpened takes: a mirror opening at the same moment is either counted
    // already and waited for, or refused.
    m_stopping = true;
    for (const auto& mirror : m_mirrors) mirror->Stop();
  }
  // The lock is held just for the look at the count and not during the sleep, because
  // MirrorStopped needs it to bring the count down. The wait has no time limit.
  for (;;) {
    {
      const std::lock_guard lock(m_listLock);
      if (m_openMirrors <= 0) break;
    }
    std::this_thread::sleep_for(m_settings.timing.openMirrorsPoll);
  }
  std::vector<std::shared_ptr<MirrorType>> released;
  {
    const std::lock_guard lock(m_listLock);
    released.swap(m_mirrors);
  }
  // The mirrors that nobody else holds end here, outside the lock.
}

// The mirror is in the list before the handler hears of it, so a handler that asks for the mirrors
// finds it there.
template <class MirrorType>
void SyncImpl<MirrorType>::RegisterMirror(const std::shared_ptr<MirrorType>& mirror) {
  {
    const std::lock_guard lock(m_listLock);
    m_mirrors.push_back(mirror);
  }
  if (m_notifyHandler != nullptr) m_notifyHandler->OnMirrorStatus(mirror.get());
}

template <class MirrorType>
void SyncImpl<MirrorType>::UnregisterMirror(MirrorType* mirror) {
  // Keeps the list's reference until the method returns: the mirror outlives the call to the
  // handler, and if this was the last reference, it is destroyed outside the lock. A mirror not in
  // the list is still reported as removed, and then the caller has to keep it alive.
  std::shared_ptr<MirrorType> released;
  {
    const std::lock_guard lock(m_listLock);
    const auto entry = std::find_if(m_mirrors.begin(), m_mirrors.end(),
                                    [mirror](const std::shared_ptr<MirrorType>& m) { return m.get() == mirror; });
    if (entry != m_mirrors.end()) {
      released = std::move(*entry);
      m_mirrors.erase(entry);
    }
  }
  if (m_notifyHandler != nullptr) m_notifyHandler->OnMirrorRemoved(mirror);
}

template <class MirrorType>
void SyncImpl<MirrorType>::MirrorStateChanged(MirrorType* mirror) {
  if (m_notifyHandler != nullptr) m_notifyHandler->OnMirrorStateChanged(mirror);
}

template <class MirrorType>
void SyncImpl<MirrorType>::MirrorEvent(MirrorType* mirror, const CHVXReqLogEvent::Event& event) {
  if (m_notifyHandler != nullptr) m_notifyHandler->OnEvent(mirror, event);
}

// True means the mirror was counted and owes one MirrorStopped, without which StopAll would wait
// forever. False means stopping has begun and the count is unchanged, so no MirrorStopped may
// follow.
template <class MirrorType>
bool SyncImpl<MirrorType>::MirrorOpened() {
  const std::lock_guard lock(m_listLock);
  if (m_stopping) return false;
  ++m_openMirrors;
  return true;
}

template <class MirrorType>
void SyncImpl<MirrorType>::MirrorStopped() {
  const std::lock_guard lock(m_listLock);
  --m_openMirrors;
}

// The member templates are defined in this source file, so a further mirror type needs its own
// instantiation here to link.
template class SyncImpl<Impl2::Mirror>;

std::shared_ptr<ISync> CreateSync(ISync::NotifyHandler* notifyHandler, IServiceCalls* client,
                                  std::shared_ptr<Common::Observer> observer, const std::wstring& configurationFolder,
                                  const SyncSettings& settings, EngineParts parts) {
  using Impl = SyncImpl<Impl2::Mirror>;
  // Must be held by a shared_ptr before Load runs, which hands shared references to the mirrors it
  // opens.
  auto impl = std::make_shared<Impl>(notifyHandler, client, std::move(observer), configurationFolder, settings,
                                     std::move(parts));
  auto sync = std::make_shared<Sync<Impl>>(impl);
  impl->Load();
  return sync;
}

std::shared_ptr<ISync> CreateSync(ISync::NotifyHandler* notifyHandler, IServiceCalls* client,
                                  std::shared_ptr<Common::Observer> observer, const std::wstring& configurationFolder,
                                  const SyncSettings& settings) {
  return CreateSync(notifyHandler, client, std::move(observer), configurationFolder, settings, EngineParts());
}

}  // namespace HVXSync
