#pragma once
// What the folder chooser (the dialog that picks the filespace folder a local folder is synchronized with)
// needs of the manager: the edition, the login, the member's organization, the filespace and folder
// listings (asynchronous in the desktop edition, plain calls in the server edition), and creating and
// renaming a folder on the service.
//
// Threads: every operation may be called from any thread. An asynchronous listing completes as any
// Common::Operation does: usually on the web client's transport thread.

#include <memory>
#include <string>

#include "common/Operation.h"
#include "ipc/records/DirEntry.h"
#include "ipc/records/Filespace.h"

class IFolderChooserService {
 public:
  // A listing running on the service; its result is read after End returned.
  template <class Result>
  class Listing : public Common::Operation {
   public:
    virtual Result GetResult() const = 0;
  };
  using FilespacesListing = Listing<HVXClient::Records::FilespaceList>;
  using FolderListing = Listing<HVXClient::Records::DirEntryList>;

  virtual ~IFolderChooserService() = default;

  // The server edition lists with plain calls; the desktop edition with asynchronous operations.
  virtual bool IsServerEdition() = 0;
  virtual bool IsLoggedNoWait() = 0;
  // The organization id of the member logged in; empty while nobody is.
  virtual std::wstring GetMemberOrganizationId() = 0;

  // The member's filespaces (public ones too with `showAnonymous`), not begun.
  virtual std::shared_ptr<FilespacesListing> CreateGetFileSpaces(bool showAnonymous) = 0;
  // The entries of folder `path` ("/" for the filespace itself, "/Docs" for a folder), not begun.
  virtual std::shared_ptr<FolderListing> CreateDir(const std::wstring& filespaceId, const std::wstring& path) = 0;
  // The same as plain calls; they throw the service's failure.
  virtual HVXClient::Records::FilespaceList GetFileSpaces(bool showAnonymous) = 0;
  virtual HVXClient::Records::DirEntryList Dir(const std::wstring& filespaceId, const std::wstring& path) = 0;

  // Creates folder `path`; moves `oldPath` to `newPath` (full paths, neither replacing nor merging).
  virtual void MkDir(const std::wstring& filespaceId, const std::wstring& path) = 0;
  virtual void Ren(const std::wstring& filespaceId, const std::wstring& oldPath, const std::wstring& newPath) = 0;
};
