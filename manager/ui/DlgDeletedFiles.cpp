/*
 * Shows the deleted folders and files of one folder and restores those selected. BeginLoad
 * prepares two queries, TakeResults joins their entries in m_records, and the column objects read
 * their cells from that same vector by data row. Restoring maps each selected display row to its
 * record, calls the extension for it and finally loads the list again. The thread class at the end
 * keeps the values of the request and creates the window from them.
 */
#include "manager/ui/DlgDeletedFiles.h"

#include <exception>
#include <utility>

#include "ipc/AppStrings.h"
#include "ipc/DatesAndNames.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/core/ZavidaziExtension.h"
#include "manager/ui/ListLoad.h"
#include "manager/ui/ListSortKey.h"
#include "ui/kit/Desktop.h"
#include "usertext/ExceptionText.h"

namespace HVXUi {

namespace {

constexpr unsigned kStrDeletedFilesTitle = 2020;
constexpr int kKindFiles = 1;

}  // namespace

// ---- the columns ----

class CHVXDlgDeletedFiles::CColumnDeletedData : public CBaseListColumn {
 public:
  CColumnDeletedData(unsigned titleId, int width, std::shared_ptr<const Records> records)
      : CBaseListColumn(titleId, width), m_records(std::move(records)) {}

 protected:
  // There is no range check here: the row must lie within the records, which OnGetCellInfo makes
  // sure of before it asks for a text.
  const HVXClient::Records::DeletedEntry& Record(int row) const { return (*m_records)[static_cast<std::size_t>(row)]; }

 private:
  // The same vector the window fills. TakeResults has to change it in place, because a new vector
  // would leave the columns reading the old records; the const view keeps a column from altering
  // it.
  const std::shared_ptr<const Records> m_records;
};

class CHVXDlgDeletedFiles::CColumnFilename final : public CColumnDeletedData {
 public:
  explicit CColumnFilename(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2136, 200, std::move(records)) {}
  std::wstring GetText(int row) const override { return Record(row).entryName; }
};

class CHVXDlgDeletedFiles::CColumnFileSize final : public CColumnDeletedData {
 public:
  explicit CColumnFileSize(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2137, 100, std::move(records)) {}
  std::wstring GetText(int row) const override { return std::to_wstring(Record(row).size); }
  // Compared as text, "1000" would come before "200", so this column asks for an integer sort.
  int GetSortType() const override { return ManagerUi::kSortClampedInteger; }
};

class CHVXDlgDeletedFiles::CColumnMimeType final : public CColumnDeletedData {
 public:
  explicit CColumnMimeType(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2138, 100, std::move(records)) {}
  std::wstring GetText(int row) const override { return Record(row).mimetype; }
};

class CHVXDlgDeletedFiles::CColumnCreateTime final : public CColumnDeletedData {
 public:
  explicit CColumnCreateTime(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2139, 120, std::move(records)) {}
  std::wstring GetText(int row) const override { return FormatLocalDateTime(Record(row).createTime); }
  // The cell is a formatted local time, whose order as text need not be the order in time.
  int GetSortType() const override { return ManagerUi::kSortDateTime; }
};

class CHVXDlgDeletedFiles::CColumnCreateMember final : public CColumnDeletedData {
 public:
  explicit CColumnCreateMember(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2140, 120, std::move(records)) {}
  std::wstring GetText(int row) const override { return Record(row).createMemberDisplayName; }
};

class CHVXDlgDeletedFiles::CColumnModifyTime final : public CColumnDeletedData {
 public:
  explicit CColumnModifyTime(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2141, 120, std::move(records)) {}
  std::wstring GetText(int row) const override { return FormatLocalDateTime(Record(row).modifyTime); }
  int GetSortType() const override { return ManagerUi::kSortDateTime; }
};

class CHVXDlgDeletedFiles::CColumnModifyMember final : public CColumnDeletedData {
 public:
  explicit CColumnModifyMember(std::shared_ptr<const Records> records)
      : CColumnDeletedData(2142, 120, std::move(records)) {}
  std::wstring GetText(int row) const override { return Record(row).modifyMemberdisplayname; }
};

// ---- the window ----

CHVXDlgDeletedFiles::CHVXDlgDeletedFiles(IHVXManager& manager, std::wstring filespaceId, std::wstring folderPath,
                                         std::wstring captionPrefix)
    : CHVXDlgDeletedFiles(manager, std::move(filespaceId), std::move(folderPath), std::move(captionPrefix),
                          std::make_shared<Records>()) {}

// The delegating constructor makes the vector first, so that the columns, which the base class
// needs before any member exists, and m_records share it. MakeColumns takes it by reference, and
// the move into m_records comes after the base is built, so the pointer is still valid for both.
CHVXDlgDeletedFiles::CHVXDlgDeletedFiles(IHVXManager& manager, std::wstring filespaceId, std::wstring folderPath,
                                         std::wstring captionPrefix, std::shared_ptr<Records> records)
    : CHVXDlgBaseList(kTemplateId, manager, MakeColumns(records)),
      m_captionPrefix(std::move(captionPrefix)),
      m_filespaceId(std::move(filespaceId)),
      m_folderPath(std::move(folderPath)),
      m_records(std::move(records)) {}

// The order here is the order of the columns in the list.
CHVXDlgBaseList::Columns CHVXDlgDeletedFiles::MakeColumns(const std::shared_ptr<const Records>& records) {
  return {std::make_shared<CColumnFilename>(records),     std::make_shared<CColumnFileSize>(records),
          std::make_shared<CColumnMimeType>(records),     std::make_shared<CColumnCreateTime>(records),
          std::make_shared<CColumnCreateMember>(records), std::make_shared<CColumnModifyTime>(records),
          std::make_shared<CColumnModifyMember>(records)};
}

std::wstring CHVXDlgDeletedFiles::GetTitle() {
  return FormatAppString(kStrDeletedFilesTitle, {m_captionPrefix, m_folderPath});
}

std::vector<std::shared_ptr<Common::Operation>> CHVXDlgDeletedFiles::BeginLoad() {
  std::shared_ptr<IHVXZavidaziExtension> extension;
  GetManager().GetZavidaziExtension(extension);
  if (!extension) {
    // Refresh catches this and ends the window's thread without an error box.
    throw Common::ExAbort();
  }
  const auto load = [&](int kind) {
    // The inner function owns its copies of the extension pointer, the id, the path and the kind,
    // because the operation is begun after BeginLoad has returned and its locals are gone.
    return std::make_shared<LoadDeletedEntries>(
        [extension, filespaceId = m_filespaceId, path = m_folderPath, kind] {
          return extension->CreateGetDeletedEntries(filespaceId, path, kind, true);
        },
        L"deleted entries of " + m_folderPath);
  };
  // The chain runs in this order and TakeResults appends in the same order, so folders come before
  // files in the records: 2 folders and 3 files become data rows 0 to 1 and 2 to 4.
  return {load(CHVXReqGetDeletedEntries::kFolders), load(kKindFiles)};
}

void CHVXDlgDeletedFiles::TakeResults(const std::vector<std::shared_ptr<Common::Operation>>& operations) {
  m_records->clear();
  for (const auto& operation : operations) {
    // The chain hands its operations over as the base type; the cast gets back to the result, and
    // an operation of another type would add nothing.
    if (const auto* load = dynamic_cast<const LoadDeletedEntries*>(operation.get())) {
      const auto& entries = load->GetResult().entries;
      m_records->insert(m_records->end(), entries.begin(), entries.end());
    }
  }
}

void CHVXDlgDeletedFiles::OnUndeleteSelected() {
  // Without a login nothing is sent and the list stays as it is; only the stored selection is
  // dropped.
  if (!GetManager().IsLoggedNoWait()) {
    ClearSelection();
    return;
  }
  BeginWaitCursor();
  std::shared_ptr<IHVXZavidaziExtension> extension;
  GetManager().GetZavidaziExtension(extension);
  for (const int displayRow : GetSelection()) {
    // The try block is inside the loop, so an entry that fails gets its own error box, which does
    // not hold up the loop, and the next entry is still attempted.
    try {
      if (!extension) {
        throw Common::ExAbort();
      }
      // The selection holds display rows, which differ from data rows once the list is sorted: the
      // top row may show record 4. A row that maps to no present record is skipped.
      const int dataRow = GetList().MapDisplayRow(displayRow);
      if (dataRow < 0 || dataRow >= GetItemCount()) {
        continue;
      }
      // A copy: nothing below may change the records, but the call is long.
      const HVXClient::Records::DeletedEntry entry = (*m_records)[static_cast<std::size_t>(dataRow)];
      extension->UndeleteEntry(m_filespaceId, entry.entryName, entry.deleteCookie, entry.isFolder);
    } catch (const std::exception& failure) {
      ShowErrorAsync(ExceptionToUserText(failure));
    }
  }
  // Reloading waits until the loop is done, because Refresh empties the list and the stored rows
  // would no longer stand for the same entries. The reload and the notification also follow when
  // some entries failed, since others may have been restored.
  Refresh();
  GetManager().NotifyClients(std::make_shared<CHVXReqNotifyRefresh>());
  EndWaitCursor();
  ClearSelection();
}

std::intptr_t CHVXDlgDeletedFiles::WindowProc(const UiKit::Message& message) {
  if (message.message == UiKit::kCommandMessage) {
    switch (UiKit::CommandId(message.wParam)) {
      // The menu command uses the selection stored when the menu was opened, while the button
      // below reads the selected rows afresh and does nothing without one.
      case kCommandUndeleteSelected: OnUndeleteSelected(); return 0;
      case kListWindowActionId:
        if (GetSelectedRows()) {
          OnUndeleteSelected();
        }
        return 0;
      default: break;
    }
  }
  return CHVXDlgBaseList::WindowProc(message);
}

// ---- the thread ----

CThreadDeletedFiles::CThreadDeletedFiles(UiKit::Desktop& desktop, IHVXManager& manager, const Request& request,
                                         IUserInterface::ListThreadExit onExit)
    : CThreadDlgBaseList(desktop, manager, std::move(onExit)),
      m_filespaceId(request.m_filespaceId),
      m_folderPath(request.m_path),
      m_captionPrefix(request.m_path2) {}

std::shared_ptr<CHVXDlgBaseList> CThreadDeletedFiles::CreateListDialog() {
  // Created with no parent and id 0, so it is a window of its own and not a child like the list
  // inside it.
  return GetDesktop().Create<CHVXDlgDeletedFiles>(nullptr, 0, GetManager(), m_filespaceId, m_folderPath,
                                                  m_captionPrefix);
}

}  // namespace HVXUi
