#pragma once
// The deleted folders and files below one folder of a filespace, as the service keeps them, and their
// restoring: a list window (DlgBaseList.h) on a thread of its own (CThreadDeletedFiles).
//
// The list holds the folders first, then the files, each in the service's order until the person sorts.
// Undelete restores the selected rows one by one on the window's thread; a row that fails gets an error box
// that does not wait, and the others go on; then the list loads again and the shell extensions are told to
// refresh.

#include <memory>
#include <string>
#include <vector>

#include "ipc/messages/ManagerMessages.h"
#include "ipc/records/DeletedEntry.h"
#include "manager/ui/DlgBaseList.h"
#include "manager/ui/ListLoad.h"
#include "manager/ui/ListWindowThread.h"

namespace HVXUi {

class CHVXDlgDeletedFiles final : public CHVXDlgBaseList {
 public:
  static constexpr int kTemplateId = 1085;
  static constexpr int kMenuId = 1086;
  static constexpr int kCommandUndeleteSelected = 32815;

  using Records = std::vector<HVXClient::Records::DeletedEntry>;

  CHVXDlgDeletedFiles(IHVXManager& manager, std::wstring filespaceId, std::wstring folderPath,
                      std::wstring captionPrefix);

  // The records in data order. The window's thread.
  const Records& GetRecords() const { return *m_records; }

 protected:
  std::wstring GetTitle() override;
  int GetItemCount() override { return static_cast<int>(m_records->size()); }
  int GetMenuId() override { return kMenuId; }
  std::vector<std::shared_ptr<Common::Operation>> BeginLoad() override;
  void TakeResults(const std::vector<std::shared_ptr<Common::Operation>>& operations) override;
  std::intptr_t WindowProc(const UiKit::Message& message) override;

 private:
  class CColumnDeletedData;
  class CColumnFilename;
  class CColumnFileSize;
  class CColumnMimeType;
  class CColumnCreateTime;
  class CColumnCreateMember;
  class CColumnModifyTime;
  class CColumnModifyMember;

  using LoadDeletedEntries = CListLoad<HVXClient::Records::DeletedEntryList>;

  CHVXDlgDeletedFiles(IHVXManager& manager, std::wstring filespaceId, std::wstring folderPath,
                      std::wstring captionPrefix, std::shared_ptr<Records> records);
  static Columns MakeColumns(const std::shared_ptr<const Records>& records);
  void OnUndeleteSelected();

  const std::wstring m_captionPrefix;
  const std::wstring m_filespaceId;
  const std::wstring m_folderPath;
  const std::shared_ptr<Records> m_records;  // shared with the columns
};

class CThreadDeletedFiles final : public CThreadDlgBaseList {
 public:
  using Request = CHVXReqFSpacePathPath<PipeTag::ShowDeletedFiles>;

  CThreadDeletedFiles(UiKit::Desktop& desktop, IHVXManager& manager, const Request& request,
                      IUserInterface::ListThreadExit onExit);
  ~CThreadDeletedFiles() override { EndThread(); }

 protected:
  std::shared_ptr<CHVXDlgBaseList> CreateListDialog() override;

 private:
  const std::wstring m_filespaceId;
  const std::wstring m_folderPath;
  const std::wstring m_captionPrefix;
};

}  // namespace HVXUi
