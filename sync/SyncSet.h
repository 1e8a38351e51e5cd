#pragma once
// The desktop edition's sync set: owns the mirrors of one login, one configuration folder per mirror
// under the sync configuration folder, named "%04d[<last component of the local path>]" ("0012[Drawings]").
//
// Sync<Impl> is the owner the manager holds (as ISync); dropping it stops every mirror and waits until
// each has stopped. SyncImpl is the set itself; every mirror holds it and reports to it.
//
// Locks: one recursive list lock guards the list, the folder counter and the open-mirror count. The
// manager's notify handler is called after the lock is released, except for the state changes that the
// stop sequence causes (it stops each mirror under the lock).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync/ChangeProcessor.h"
#include "sync/ISync.h"
#include "sync/MirrorEngine.h"
#include "sync/MirrorSet.h"
#include "sync/RunningOperationLimit.h"

namespace HVXSync {

// What the engine builds its mirrors from besides the manager's inputs.
struct EngineParts {
  Impl2::ChangeProcessorFactory makeChangeProcessor = Impl2::MakeEngineChangeProcessorFactory();
  std::shared_ptr<RunningOperationLimit> runningOperationLimit = RunningOperationLimit::ProcessWide();
};

// CreateSync with the engine's parts chosen by the caller.
std::shared_ptr<ISync> CreateSync(ISync::NotifyHandler* notifyHandler, IServiceCalls* client,
                                  std::shared_ptr<Common::Observer> observer, const std::wstring& configurationFolder,
                                  const SyncSettings& settings, EngineParts parts);

template <class Impl>
class Sync final : public ISync {
 public:
  explicit Sync(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  // Stops every mirror, waits until each has stopped, then lets go of them.
  ~Sync() override { m_impl->StopAll(); }
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  std::shared_ptr<IMirror> AddMirror(const std::wstring& localPath, const std::wstring& filespaceId,
                                     const std::wstring& remotePath, const IMirror::Info& info, int syncMode,
                                     bool isAutomaticSync, bool batchDeletion) override {
    return m_impl->AddMirror(localPath, filespaceId, remotePath, info, syncMode, isAutomaticSync, batchDeletion);
  }
  std::vector<std::shared_ptr<IMirror>> GetMirrors() override { return m_impl->GetMirrors(); }

 private:
  const std::shared_ptr<Impl> m_impl;
};

template <class MirrorType>
class SyncImpl final : public ISync,
                       public IMirrorSet<MirrorType>,
                       public std::enable_shared_from_this<SyncImpl<MirrorType>> {
 public:
  SyncImpl(NotifyHandler* notifyHandler, IServiceCalls* client, std::shared_ptr<Common::Observer> observer,
           std::wstring configurationFolder, const SyncSettings& settings, EngineParts parts);
  SyncImpl(const SyncImpl&) = delete;
  SyncImpl& operator=(const SyncImpl&) = delete;

  // Makes and opens a mirror for every folder of the configuration folder that holds "mirror_conf", in
  // name order, and raises the folder counter to the highest number found. Throws Common::ExFileList
  // when the configuration folder cannot be listed.
  void Load();
  // The stop sequence of the owner.
  void StopAll();

  std::shared_ptr<IMirror> AddMirror(const std::wstring& localPath, const std::wstring& filespaceId,
                                     const std::wstring& remotePath, const IMirror::Info& info, int syncMode,
                                     bool isAutomaticSync, bool batchDeletion) override;
  std::vector<std::shared_ptr<IMirror>> GetMirrors() override;

  // Calls of the mirrors (IMirrorSet).
  void RegisterMirror(const std::shared_ptr<MirrorType>& mirror) override;
  void UnregisterMirror(MirrorType* mirror) override;
  void MirrorStateChanged(MirrorType* mirror) override;
  void MirrorEvent(MirrorType* mirror, const CHVXReqLogEvent::Event& event) override;
  bool MirrorOpened() override;
  void MirrorStopped() override;
  IServiceCalls* GetClient() const override { return m_client; }
  const std::shared_ptr<Common::Observer>& GetObserver() const override { return m_observer; }
  const SyncSettings& GetSettings() const override { return m_settings; }
  const std::shared_ptr<RunningOperationLimit>& GetRunningOperationLimit() const override {
    return m_parts.runningOperationLimit;
  }
  std::shared_ptr<Impl2::IChangeProcessor> MakeChangeProcessor(
      const Impl2::ChangeProcessorContext& context) const override {
    return m_parts.makeChangeProcessor(context);
  }

 private:
  // The path of the configuration folder `name` (the name alone when the configuration folder is empty).
  std::wstring FolderPath(const std::wstring& name) const;

  // Constant after construction.
  NotifyHandler* const m_notifyHandler;
  IServiceCalls* const m_client;
  const std::shared_ptr<Common::Observer> m_observer;
  const std::wstring m_configurationFolder;
  const SyncSettings m_settings;
  const EngineParts m_parts;

  std::recursive_mutex m_listLock;
  // Guarded by m_listLock.
  std::vector<std::shared_ptr<MirrorType>> m_mirrors;
  int m_folderCounter = 0;
  int m_openMirrors = 0;
  bool m_stopping = false;  // the stop sequence has begun
};

// The configuration folder's name for mirror number `number` of the local path.
std::wstring MirrorFolderName(int number, const std::wstring& localPath);
// The number a configuration folder's name begins with: its first four characters read as a decimal
// number, 0 when they are none.
int MirrorFolderNumber(const std::wstring& folderName);

}  // namespace HVXSync
