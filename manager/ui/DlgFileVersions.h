#pragma once
// The stored versions of one file of a filespace: a list window (DlgBaseList.h) on a thread of its own
// (CThreadFileVersions). Open downloads a version once into the product's temporary folder, read-only, and
// hands it to the desktop's opener; Download Selected copies the chosen versions into a folder the person
// picks, each under the file's name with the version's time stamp, asking before it replaces a file.
//
// Downloads are written under a partial name beside their target and take the target's name only once
// complete (PartialFile.h): a failed or cancelled download leaves neither a partial copy for Open to reuse
// nor a half file under the name, and a file the person agreed to replace stays until the new one is whole.
// Each download runs through the manager's observer, so the transfer status window lists it. When the
// window's thread quits during a download, the download is aborted and has ended before its partial file
// is removed, and the command starts no further version.
//
// The file name comes from another process: it becomes a local name only when it is one path component.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/messages/ManagerMessages.h"
#include "ipc/records/FileVersion.h"
#include "manager/ui/DlgBaseList.h"
#include "manager/ui/ListLoad.h"
#include "manager/ui/ListWindowThread.h"
#include "ui/kit/Launcher.h"

namespace HVXUi {

class CHVXDlgFileVersions final : public CHVXDlgBaseList {
 public:
  static constexpr int kTemplateId = 1086;
  static constexpr int kMenuId = 1087;
  static constexpr int kCommandOpen = 32816;
  static constexpr int kCommandDownloadSelected = 32817;

  using Version = HVXClient::Records::FileVersionList::VersionInfo;
  using Records = std::vector<Version>;

  // `launcher` must outlive the window.
  CHVXDlgFileVersions(IHVXManager& manager, UiKit::Launcher& launcher, std::wstring filespaceId,
                      std::wstring folderPath, std::wstring fileName, std::wstring captionPrefix);

  // The records in data order. The window's thread.
  const Records& GetRecords() const { return *m_records; }
  // The file's path in the filespace: the folder path and the name joined by "/".
  std::wstring GetRemotePath() const;

  // The folder the last download of any versions window went to (with a trailing "/"); "" at first.
  static std::wstring GetLastDownloadFolder();

 protected:
  std::wstring GetTitle() override;
  int GetItemCount() override { return static_cast<int>(m_records->size()); }
  int GetMenuId() override { return kMenuId; }
  std::vector<std::shared_ptr<Common::Operation>> BeginLoad() override;
  void TakeResults(const std::vector<std::shared_ptr<Common::Operation>>& operations) override;
  void UpdateMenu(UiKit::Menu& menu) override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;
  // Enter opens the focused version.
  void OnOK() override;

 private:
  class CColumnVersionsData;
  class CColumnFilename;
  class CColumnFileSize;
  class CColumnModifyTime;
  class CColumnModifyMember;

  using LoadVersions = CListLoad<HVXClient::Records::FileVersionList>;

  CHVXDlgFileVersions(IHVXManager& manager, UiKit::Launcher& launcher, std::wstring filespaceId,
                      std::wstring folderPath, std::wstring fileName, std::wstring captionPrefix,
                      std::shared_ptr<Records> records);
  static Columns MakeColumns(const std::shared_ptr<const Records>& records, const std::wstring& fileName);

  void OnOpen(const std::vector<int>& displayRows);
  void OnDownloadSelected(const std::vector<int>& displayRows);
  // Copies one version to `target`; whether the command goes on with the next one.
  bool DownloadVersion(const std::wstring& target, const Version& version);
  // The read-only local copy of a version, downloaded when there is none yet.
  std::wstring GetLocalCopy(const Version& version);
  // The version of a display row, or null for a row out of range.
  const Version* VersionAt(int displayRow);
  // The file name with the version's time stamp; throws when the file name is no single component.
  std::wstring VersionFileName(const Version& version) const;

  UiKit::Launcher& m_launcher;
  const std::wstring m_captionPrefix;
  const std::wstring m_filespaceId;
  const std::wstring m_folderPath;
  const std::wstring m_fileName;
  const std::shared_ptr<Records> m_records;  // shared with the columns
  bool m_replaceAll = false;                 // for the running download command
};

class CThreadFileVersions final : public CThreadDlgBaseList {
 public:
  // `launcher` must outlive the thread.
  CThreadFileVersions(UiKit::Desktop& desktop, IHVXManager& manager, UiKit::Launcher& launcher,
                      const CHVXReqShowFileVersions& request, IUserInterface::ListThreadExit onExit);
  ~CThreadFileVersions() override { EndThread(); }

 protected:
  std::shared_ptr<CHVXDlgBaseList> CreateListDialog() override;

 private:
  UiKit::Launcher& m_launcher;
  const std::wstring m_filespaceId;
  const std::wstring m_folderPath;
  const std::wstring m_fileName;
  const std::wstring m_captionPrefix;
};

}  // namespace HVXUi
