#pragma once
// The service the folder chooser lists and changes, as the tests script it: filespaces, the folders of
// each path, failures by path, and the edition and login. Asynchronous listings complete on a thread of
// the fake's own, at once or, while held, when the test releases them; every call is recorded.
//
// Threads: every operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manager/core/FolderChooserService.h"

namespace HVXUiTesting {

class FakeFolderService final : public IFolderChooserService {
 public:
  struct Call {
    std::wstring name;  // "GetFileSpaces", "Dir", "MkDir", "Ren"
    std::wstring filespaceId;
    std::wstring path;     // GetFileSpaces: "anonymous" or ""
    std::wstring newPath;  // Ren

    friend bool operator==(const Call&, const Call&) = default;
  };

  FakeFolderService();
  ~FakeFolderService() override;
  FakeFolderService(const FakeFolderService&) = delete;
  FakeFolderService& operator=(const FakeFolderService&) = delete;

  // ---- scripting ----
  void SetServerEdition(bool server);
  void SetLoggedIn(bool loggedIn);
  void SetMemberOrganizationId(std::wstring id);
  // Public records (ACLAnonymousAccess) are listed only when asked for.
  void SetFilespaces(std::vector<HVXClient::Records::Filespace> filespaces);
  // The folders of `path` ("/" for the filespace); MkDir and Ren change them. Every listing also holds
  // the file "notes.txt", which is no folder. A path without folders set is not found (FILE_DOES_NOT_EXIST).
  void SetFolders(const std::wstring& filespaceId, const std::wstring& path, std::vector<std::wstring> names);
  // The listing of `path` (or, with an empty filespace id, the filespace listing; with the name "MkDir" or
  // "Ren" that call) fails with the service's error id; an empty error id ends the failure.
  void SetFailure(const std::wstring& call, const std::wstring& path, std::string errorId);
  // While held, asynchronous listings wait for ReleaseListings instead of completing.
  void HoldListings(bool hold);
  // Completes the held listings, oldest first (all of them for npos). Returns how many it completed.
  std::size_t ReleaseListings(std::size_t count = static_cast<std::size_t>(-1));

  // ---- reading back ----
  std::vector<Call> Calls() const;
  // True once `count` listings are held; false after `timeout`.
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t HeldCount() const;
  // How many asynchronous listings were asked to abort.
  std::size_t AbortCount() const;
  // Every asynchronous listing begun, with the completion it was given, in the order begun.
  std::vector<std::pair<std::shared_ptr<Common::Operation>, std::shared_ptr<Common::Completion>>> Begun() const;
  // Waits until no released listing waits to complete or is completing (held ones wait for the test).
  bool WaitUntilAllCompleted(std::chrono::milliseconds timeout) const;

  // ---- IFolderChooserService ----
  bool IsServerEdition() override;
  bool IsLoggedNoWait() override;
  std::wstring GetMemberOrganizationId() override;
  std::shared_ptr<FilespacesListing> CreateGetFileSpaces(bool showAnonymous) override;
  std::shared_ptr<FolderListing> CreateDir(const std::wstring& filespaceId, const std::wstring& path) override;
  HVXClient::Records::FilespaceList GetFileSpaces(bool showAnonymous) override;
  HVXClient::Records::DirEntryList Dir(const std::wstring& filespaceId, const std::wstring& path) override;
  void MkDir(const std::wstring& filespaceId, const std::wstring& path) override;
  void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) override;

  // A listing that completes on the fake's thread; public for the fake's own operations.
  class Pending {
   public:
    virtual ~Pending() = default;
    virtual void Complete() = 0;
  };
  void Queue(std::shared_ptr<Pending> pending, std::shared_ptr<Common::Operation> operation,
             std::shared_ptr<Common::Completion> completion);
  void CountAbort();

 private:
  void Run();
  // Under m_lock; throws the scripted failure of the call, if any.
  void ThrowFailureLocked(const std::wstring& call, const std::wstring& path) const;
  HVXClient::Records::FilespaceList FilespacesLocked(bool showAnonymous) const;
  HVXClient::Records::DirEntryList FoldersLocked(const std::wstring& filespaceId, const std::wstring& path) const;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  // Guarded by m_lock.
  bool m_server = false;
  bool m_loggedIn = true;
  std::wstring m_organizationId;
  std::vector<HVXClient::Records::Filespace> m_filespaces;
  std::map<std::pair<std::wstring, std::wstring>, std::vector<std::wstring>> m_folders;
  std::map<std::pair<std::wstring, std::wstring>, std::string> m_failures;
  bool m_hold = false;
  std::deque<std::shared_ptr<Pending>> m_held;
  std::deque<std::shared_ptr<Pending>> m_ready;
  bool m_completing = false;
  bool m_stop = false;
  std::size_t m_aborts = 0;
  std::vector<Call> m_calls;
  std::vector<std::pair<std::shared_ptr<Common::Operation>, std::shared_ptr<Common::Completion>>> m_begun;

  std::thread m_thread;  // last: started once the rest is made
};

}  // namespace HVXUiTesting
