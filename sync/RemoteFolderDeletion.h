#pragma once
// The deletion of a mirror's folder on the service. "del" deletes whatever stands at a path, of either kind,
// so the service alone cannot tell our folder from a file another member put at its name once the folder was
// emptied: such a deletion would take their file. A folder is therefore deleted only while a listing of its
// parent still shows it there, a folder with the entry id the records know, and with the time that listing
// showed for it: the service checks that time as it deletes, so an item put at the name after the look (of
// another time) is refused, not deleted. The time recorded at the last synchronization cannot serve: a
// folder's time changes whenever a child comes or goes, and our own deletion of what it held changed it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/DateTime.h"
#include "common/Operation.h"
#include "ipc/records/DirEntry.h"
#include "sync/ServiceCalls.h"

namespace HVXSync::Impl2 {

// Tells whether the service still holds recorded folders where the records put them. Each parent folder is
// listed once per look ("dir"), however many of its folders are asked about.
class RecordedFolderLook {
 public:
  // `run` runs a service call to its end and throws its failure.
  RecordedFolderLook(IServiceCalls& calls, std::wstring filespaceId, std::function<void(Common::Operation&)> run);

  // The time the listing shows for the folder with the id `entryId` (any folder, when the records know no id)
  // at `path`, a full remote path; none when a file or another folder stands there, or nothing, also when the
  // parent folder is gone. Throws the listing's failure otherwise. A look lists each parent once: a time it
  // gives is that of the moment of its listing, so a look for folders whose children go meanwhile is made
  // after they went.
  std::optional<Common::DateTime> FolderTime(const std::wstring& path, const std::wstring& entryId);

 private:
  const std::vector<HVXClient::Records::DirEntry>& Listing(const std::wstring& folder);

  IServiceCalls& m_calls;
  const std::wstring m_filespaceId;
  const std::function<void(Common::Operation&)> m_run;
  std::map<std::wstring, std::vector<HVXClient::Records::DirEntry>> m_listings;  // by parent path
};

// Deletes the folder at `path`, with the time RecordedFolderLook finds for it there; when it finds none, the
// folder is gone already and the operation succeeds without a deletion (the item now at the name is someone
// else's, and the next listing brings it down). A deletion refused for its time is looked at again once:
// another item took the name meanwhile (gone, as above), or our folder's time moved on (deleted with its new
// time). A failed look fails the operation as a failed deletion does.
class RemoteFolderDeletion final : public Common::QuickOperation {
 public:
  RemoteFolderDeletion(IServiceCalls& calls, std::wstring filespaceId, std::wstring path, std::wstring entryId,
                       std::function<void(Common::Operation&)> run);

  std::wstring GetDescription() const override { return L"path='" + m_path + L"'"; }

 protected:
  void Run() override;

 private:
  IServiceCalls& m_calls;
  const std::wstring m_filespaceId;
  const std::wstring m_path;
  const std::wstring m_entryId;
  const std::function<void(Common::Operation&)> m_run;
};

}  // namespace HVXSync::Impl2
