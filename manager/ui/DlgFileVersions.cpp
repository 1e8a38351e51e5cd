/*
 * Lists the stored versions of one file and brings chosen ones to local disk, either as a
 * temporary copy to open or as files in a picked folder. BeginLoad asks the manager's extension
 * for the versions, and TakeResults puts them into the vector that the columns read from. Commands
 * arrive in WindowProc as display rows; VersionAt maps them to records, and VersionFileName turns
 * a record into a checked local name. Both download ways write through a PartialFile, which must
 * be committed only after the transfer has ended. The last download folder is shared between
 * windows under a lock, since each window has its own thread.
 */
#include "manager/ui/DlgFileVersions.h"

#include <utility>

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/core/ZavidaziExtension.h"
#include "manager/ui/ConfirmDialogs.h"
#include "manager/ui/FolderDialog.h"
#include "manager/ui/ListLoad.h"
#include "manager/ui/ListSortKey.h"
#include "manager/ui/PartialFile.h"
#include "manager/ui/TotalProgressDialog.h"
#include "platform/SystemError.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Menu.h"
#include "usertext/ExceptionText.h"
#include "webapi/transport/RetryPolicy.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrVersionsTitle = 2022;
constexpr unsigned kStrChooseDownloadFolder = 1021;
constexpr unsigned kStrDownloading = 1042;
constexpr unsigned kStrInvalidName = 2051;

// The last download folder, shared by every versions window of the process.
std::mutex g_lastFolderLock;
// Empty until a folder has been picked in some versions window; it lives as long as the process
// and is not saved here.
std::wstring g_lastFolder;  // guarded by g_lastFolderLock

// A name sent by another process that is to become a local file name: one component, nothing that climbs
// or names a folder.
void CheckSingleComponent(const std::wstring& name) {
  // The explicit length 2 keeps the NUL character in the search set; a plain literal would end at
  // the slash. So "a/b", ".." and a name with an embedded NUL throw, while "a..b" passes.
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(std::wstring(L"/\0", 2)) != std::wstring::npos) {
    throw ExSystemErrorMisc(LoadAppString(kStrInvalidName), Platform::kErrorInvalidName);
  }
}

}  // namespace

// ---- the columns ----

class CHVXDlgFileVersions::CColumnVersionsData : public CBaseListColumn {
 public:
  // The columns and the window hold the same vector, so a reload has to change its contents in
  // place. Swapping in another vector would leave the columns showing the old rows.
  CColumnVersionsData(unsigned titleId, int width, std::shared_ptr<const Records> records)
      : CBaseListColumn(titleId, width), m_records(std::move(records)) {}

 protected:
  // Takes a data row, not a display row, and does no range check; the caller must keep it below
  // the record count.
  const Version& Record(int row) const { return (*m_records)[static_cast<std::size_t>(row)]; }

 private:
  const std::shared_ptr<const Records> m_records;
};

class CHVXDlgFileVersions::CColumnFilename final : public CColumnVersionsData {
 public:
  CColumnFilename(std::shared_ptr<const Records> records, std::wstring fileName)
      : CColumnVersionsData(2136, 300, std::move(records)), m_fileName(std::move(fileName)) {}
  // All rows belong to the same file, so the time stamp tells them apart. VersionFileName calls
  // the same function, so the name shown is the name a download gets.
  std::wstring GetText(int row) const override { return AppendTimestampToFileName(m_fileName, Record(row).modifyTime); }

 private:
  const std::wstring m_fileName;
};

class CHVXDlgFileVersions::CColumnFileSize final : public CColumnVersionsData {
 public:
  explicit CColumnFileSize(std::shared_ptr<const Records> records)
      : CColumnVersionsData(2137, 100, std::move(records)) {}
  // Plain digits without separators or a unit, so that the integer sort can read them. Sorted as
  // text, "1536" would come before "98".
  std::wstring GetText(int row) const override { return std::to_wstring(Record(row).size); }
  int GetSortType() const override { return ManagerUi::kSortClampedInteger; }
};

class CHVXDlgFileVersions::CColumnModifyTime final : public CColumnVersionsData {
 public:
  explicit CColumnModifyTime(std::shared_ptr<const Records> records)
      : CColumnVersionsData(2141, 120, std::move(records)) {}
  // Shown in local time and sorted as a date and time, because the order of the formatted text
  // need not be the order in time.
  std::wstring GetText(int row) const override { return FormatLocalDateTime(Record(row).modifyTime); }
  int GetSortType() const override { return ManagerUi::kSortDateTime; }
};

class CHVXDlgFileVersions::CColumnModifyMember final : public CColumnVersionsData {
 public:
  explicit CColumnModifyMember(std::shared_ptr<const Records> records)
      : CColumnVersionsData(2142, 120, std::move(records)) {}
  std::wstring GetText(int row) const override { return Record(row).modifyMemberdisplayname; }
};

// ---- the window ----

CHVXDlgFileVersions::CHVXDlgFileVersions(IHVXManager& manager, UiKit::Launcher& launcher, std::wstring filespaceId,
                                         std::wstring folderPath, std::wstring fileName, std::wstring captionPrefix)
    : CHVXDlgFileVersions(manager, launcher, std::move(filespaceId), std::move(folderPath), std::move(fileName),
                          std::move(captionPrefix), std::make_shared<Records>()) {}

// The base class needs the columns before any member here exists, so the public constructor makes
// the vector first and passes it in. MakeColumns runs while `records` and `fileName` are still
// whole; the moves into the members come after the base is built.
CHVXDlgFileVersions::CHVXDlgFileVersions(IHVXManager& manager, UiKit::Launcher& launcher, std::wstring filespaceId,
                                         std::wstring folderPath, std::wstring fileName, std::wstring captionPrefix,
                                         std::shared_ptr<Records> records)
    : CHVXDlgBaseList(kTemplateId, manager, MakeColumns(records, fileName)),
      m_launcher(launcher),
      m_captionPrefix(std::move(captionPrefix)),
      m_filespaceId(std::move(filespaceId)),
      m_folderPath(std::move(folderPath)),
      m_fileName(std::move(fileName)),
      m_records(std::move(records)) {}

CHVXDlgBaseList::Columns CHVXDlgFileVersions::MakeColumns(const std::shared_ptr<const Records>& records,
                                                          const std::wstring& fileName) {
  // The order here is the order of the columns. Each column takes its own share of the vector, and
  // the first one also keeps a copy of the file name.
  return {std::make_shared<CColumnFilename>(records, fileName), std::make_shared<CColumnFileSize>(records),
          std::make_shared<CColumnModifyTime>(records), std::make_shared<CColumnModifyMember>(records)};
}

// Always joined with "/", as the filespace's paths are; the same path serves for listing the
// versions and for downloading them.
std::wstring CHVXDlgFileVersions::GetRemotePath() const {
  return Common::FileUtils::JoinPath(m_folderPath, m_fileName, L'/');
}

std::wstring CHVXDlgFileVersions::GetLastDownloadFolder() {
  // Returns a copy made under the lock, because a window on another thread may assign the folder
  // at the same moment.
  std::lock_guard<std::mutex> lock(g_lastFolderLock);
  return g_lastFolder;
}

std::wstring CHVXDlgFileVersions::GetTitle() {
  return FormatAppString(kStrVersionsTitle, {m_captionPrefix, m_fileName});
}

std::vector<std::shared_ptr<Common::Operation>> CHVXDlgFileVersions::BeginLoad() {
  std::shared_ptr<IHVXZavidaziExtension> extension;
  GetManager().GetZavidaziExtension(extension);
  // Without an extension nothing can be loaded, and the load ends as an abort rather than as an
  // empty list.
  if (!extension) {
    throw Common::ExAbort();
  }
  const std::wstring path = GetRemotePath();
  // The lambda holds its own copies of the extension, the id and the path, so it does not depend
  // on the window when the operation calls it.
  return {std::make_shared<LoadVersions>(
      [extension, filespaceId = m_filespaceId, path] { return extension->CreateGetFileVersions(filespaceId, path); },
      L"versions of " + path)};
}

void CHVXDlgFileVersions::TakeResults(const std::vector<std::shared_ptr<Common::Operation>>& operations) {
  // Cleared first, so that a result without a LoadVersions operation leaves an empty list and not
  // the rows of the previous load.
  m_records->clear();
  for (const auto& operation : operations) {
    // The operations come back under their base type, and the cast picks out the one BeginLoad
    // created. Assigning through the pointer keeps the vector that the columns share.
    if (const auto* load = dynamic_cast<const LoadVersions*>(operation.get())) {
      *m_records = load->GetResult().versions;
    }
  }
}

void CHVXDlgFileVersions::UpdateMenu(UiKit::Menu& menu) {
  // Open works on exactly one version: with none or several selected it is grayed. OnOpen checks
  // the same count again, since it is also reached by double click and Enter.
  menu.GrayItem(kCommandOpen, UiKit::MenuBy::kCommand, GetSelection().size() != 1);
}

// Display rows follow the current sort, records stay in load order: after sorting, display row 0
// may be data row 4. Both numbers are checked, so -1 for "no row" gives null. The pointer leads
// into m_records and ends with the next TakeResults, so callers copy the version before doing
// anything long.
const CHVXDlgFileVersions::Version* CHVXDlgFileVersions::VersionAt(int displayRow) {
  if (displayRow < 0 || displayRow >= GetItemCount()) {
    return nullptr;
  }
  const int dataRow = GetList().MapDisplayRow(displayRow);
  if (dataRow < 0 || dataRow >= GetItemCount()) {
    return nullptr;
  }
  return &(*m_records)[static_cast<std::size_t>(dataRow)];
}

std::wstring CHVXDlgFileVersions::VersionFileName(const Version& version) const {
  // Checked here because both download ways build their local path from this result; no path is
  // formed from a name that fails.
  CheckSingleComponent(m_fileName);
  return AppendTimestampToFileName(m_fileName, version.modifyTime);
}

// ---- Open ----

void CHVXDlgFileVersions::OnOpen(const std::vector<int>& displayRows) {
  // A double click beside the rows or Enter without a focused row ends up as null here, and then
  // only the selection is cleared.
  const Version* chosen = displayRows.size() == 1 ? VersionAt(displayRows.front()) : nullptr;
  if (chosen != nullptr && GetManager().IsLoggedNoWait()) {
    const Version version = *chosen;  // the records may be reloaded while the download runs
    BeginWaitCursor();
    try {
      const std::wstring local = GetLocalCopy(version);
      // The opener reports failure by its return value; throwing sends it through the same error
      // box as a failed download.
      if (const DWORD error = m_launcher.OpenPath(local); error != Platform::kErrorSuccess) {
        throw ExSystemErrorMisc(local, error);
      }
    } catch (const std::runtime_error& failure) {
      ShowErrorAsync(ExceptionToUserText(failure));
    }
    EndWaitCursor();
  }
  ClearSelection();
}

std::wstring CHVXDlgFileVersions::GetLocalCopy(const Version& version) {
  // The path depends on the filespace, the folder and the stamped name, so opening the same
  // version again finds the earlier copy, while another modify time leads to another file.
  const std::wstring local = MakeTempFilePath(m_filespaceId, m_folderPath, VersionFileName(version));
  if (Common::FileStatus(local).IsFile()) {
    return local;  // downloaded by an earlier Open: complete, since only a complete copy gets this name
  }
  std::shared_ptr<IHVXZavidaziExtension> extension;
  GetManager().GetZavidaziExtension(extension);
  if (!extension) {
    throw Common::ExAbort();
  }
  PartialFile partial(local);
  partial.CloseFile();  // the download writes the partial file itself (and makes it read-only)
  extension->GetFile(
      CHVXReqGetFile(m_filespaceId, GetRemotePath(), version.modifyTime, partial.GetPath(), version.size));
  // Reached only when GetFile returned without throwing. On an exception `partial` is destroyed
  // uncommitted, so the final name never appears and the next Open downloads again.
  partial.Commit(true);
  return local;
}

// ---- Download Selected ----

void CHVXDlgFileVersions::OnDownloadSelected(const std::vector<int>& displayRows) {
  ManagerUi::CFolderDialog chooser(GetDesktop(), LoadAppString(kStrChooseDownloadFolder), GetLastDownloadFolder(),
                                   std::static_pointer_cast<UiKit::Window>(shared_from_this()));
  // Leaving the chooser without OK changes nothing: the remembered folder stays as it was.
  if (chooser.DoModal() != UiKit::kResultOk) {
    return;
  }
  // The separator matters because the target is built by plain concatenation: "/home/x/" plus the
  // name.
  const std::wstring folder = Common::FileUtils::AddTrailingSeparator(chooser.GetFolderPath(), L'/');
  {
    std::lock_guard<std::mutex> lock(g_lastFolderLock);
    g_lastFolder = folder;
  }
  // An answer of "replace all" counts for one command only; the next command asks again.
  m_replaceAll = false;
  try {
    for (const int displayRow : displayRows) {
      const Version* chosen = VersionAt(displayRow);
      if (chosen == nullptr) {
        // A row that no longer maps to a record, for example after a reload shortened the list, is
        // skipped and the rest go on.
        continue;
      }
      const Version version = *chosen;
      if (!DownloadVersion(folder + VersionFileName(version), version)) {
        break;
      }
    }
  } catch (const std::runtime_error& failure) {
    // Mainly for VersionFileName, which runs before DownloadVersion is entered and so lies outside
    // that method's own try block.
    ShowErrorAsync(ExceptionToUserText(failure));
  }
}

bool CHVXDlgFileVersions::DownloadVersion(const std::wstring& target, const Version& version) {
  // The window takes no input while its question or progress dialog runs.
  struct Disabled {
    // Declared outside the try block, so the window is still disabled while the catch block shows
    // its error box, and is enabled again on every way out.
    explicit Disabled(UiKit::Window& window) : window(window) { window.Enable(false); }
    ~Disabled() { window.Enable(true); }
    UiKit::Window& window;
  } disabled(*this);
  try {
    // Starts from the answer for the whole command. A plain replace sets only this local, so the
    // next existing file is asked about again.
    bool replace = m_replaceAll;
    if (!replace && Common::FileStatus(target).exists) {
      const auto question = GetDesktop().Create<CHVXDlgFileExists>(nullptr, 0);
      question->SetVersionDownloadConflict(m_fileName, version.size, version.modifyTime, target);
      const int answer = question->DoModal();
      question->Destroy();
      switch (answer) {
        case kReplace: replace = true; break;
        case kReplaceAll: m_replaceAll = replace = true; break;
        case kSkip: return true;
        // Skip passes over this version and lets the loop go on; any other answer, such as closing
        // the question, ends the whole command.
        default: return false;
      }
    }
    std::shared_ptr<IHVXZavidaziExtension> extension;
    GetManager().GetZavidaziExtension(extension);
    if (!extension) {
      throw Common::ExAbort();
    }
    PartialFile partial(target);
    // Declared after the file it writes into, so that it goes first.
    std::shared_ptr<Common::Operation> operation =
        extension->CreateGetFile(m_filespaceId, GetRemotePath(), partial.GetFile().CreateAsyncWrite(),
                                 version.modifyTime, HVXClient::MakeRetryPolicy());
    // Observed: the transfer status window lists the download while it runs.
    const auto progress =
        GetDesktop().Create<CHVXDlgTotalProgress>(nullptr, 0, operation, extension->GetObserver(), target, version.size,
                                                  GetRemotePath(), target, extension->GetRunningCallCounter());
    // However the dialog's loop ends, the download has ended before its partial file goes: the thread's
    // quit (the window closed, the manager ending) ends the loop while the download still writes.
    struct EndedFirst {
      // Locals go in reverse order, so this one, declared last, runs first: the transfer ends,
      // then the operation and the partial file it writes to are released. It also covers an
      // exception from the lines below.
      ~EndedFirst() {
        dialog->AbortAndWait();
        dialog->Destroy();
      }
      const std::shared_ptr<CHVXDlgTotalProgress> dialog;
    } ending{progress};
    progress->Build();  // the template's caption first, then the download's
    progress->SetText(LoadAppString(kStrDownloading));
    const int result = progress->DoModal();
    // Waiting here, before Commit, makes sure that nothing still writes to the partial file when
    // it takes the target's name. It is checked before `result`, so a quitting thread commits
    // nothing.
    const bool stopped = progress->AbortAndWait();
    if (stopped) {
      return false;  // the thread is quitting: no further version starts
    }
    // Any other result leaves the file uncommitted but still returns true, so one failed or
    // cancelled version does not stop the remaining ones.
    if (result == UiKit::kResultOk) {
      partial.Commit(replace);
    }
    // A failed or cancelled transfer was reported by the progress dialog; its partial file goes here.
    return true;
  } catch (const std::runtime_error& failure) {
    // Errors thrown while setting up or committing are shown here and end the command, unlike a
    // failed transfer.
    ShowError(ExceptionToUserText(failure));
    return false;
  }
}

// ---- input ----

void CHVXDlgFileVersions::OnOK() { OnOpen({GetList().GetFocusedRow()}); }

// Handles the double click and the window's own commands; everything else goes to the base list
// window.
std::intptr_t CHVXDlgFileVersions::WindowProc(const UiKit::Message& message) {
  if (message.message == ManagerUi::kListDoubleClickMessage) {
    OnOpen({reinterpret_cast<const ManagerUi::ListCellHit*>(message.lParam)->item});
    return 0;
  }
  if (message.message == UiKit::kCommandMessage) {
    switch (UiKit::CommandId(message.wParam)) {
      case kCommandOpen: OnOpen(GetSelection()); return 0;
      case kCommandDownloadSelected: {
        // Copied before ClearSelection, which would otherwise empty the set that is about to be
        // downloaded.
        const std::vector<int> rows = GetSelection();
        ClearSelection();
        OnDownloadSelected(rows);
        return 0;
      }
      case kListWindowActionId:
        // The window's action button downloads like the menu command, but only when there are
        // selected rows, so the folder chooser does not open for nothing.
        if (GetSelectedRows()) {
          const std::vector<int> rows = GetSelection();
          ClearSelection();
          OnDownloadSelected(rows);
        }
        return 0;
      default: break;
    }
  }
  return CHVXDlgBaseList::WindowProc(message);
}

// ---- the thread ----

CThreadFileVersions::CThreadFileVersions(UiKit::Desktop& desktop, IHVXManager& manager, UiKit::Launcher& launcher,
                                         const CHVXReqShowFileVersions& request, IUserInterface::ListThreadExit onExit)
    : CThreadDlgBaseList(desktop, manager, std::move(onExit)),
      m_launcher(launcher),
      m_filespaceId(request.m_filespaceId),
      m_folderPath(request.m_folderPath),
      m_fileName(request.m_fileName),
      m_captionPrefix(request.m_location) {}

// Uses the values copied from the request by the constructor, so the request itself need not exist
// any more. The launcher is passed on by reference.
std::shared_ptr<CHVXDlgBaseList> CThreadFileVersions::CreateListDialog() {
  // The request's owner handle is a window of the requesting process, which this desktop does not hold:
  // it is never taken on trust, and the window stands alone, as the other list windows do.
  return GetDesktop().Create<CHVXDlgFileVersions>(nullptr, 0, GetManager(), m_launcher, m_filespaceId, m_folderPath,
                                                  m_fileName, m_captionPrefix);
}

}  // namespace HVXUi
