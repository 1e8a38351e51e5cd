#pragma once
// The manager's modal questions as the kit's dialogs of the same id, shown over their owner
// (KitModalDialog): the replace questions of a file (with both files' sizes and times) and of a folder,
// the logoff question of running transfers, the removal of a synchronization, the two-way question of a
// viewer, and the folder chooser of a new synchronization. A question that has no window takes the answer
// the terminal interface gives it, so that nothing waits for an answer no one can give.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/FolderChooserService.h"
#include "manager/core/UserInterface.h"

namespace UiKit {
class Desktop;
}

namespace HVXUi {

class ManagerQuestions {
 public:
  // The folder chooser works with the service it is given when it opens (null: the chooser is not
  // shown, and the question is answered as the terminal answers it).
  using ChooserService = std::function<std::shared_ptr<IFolderChooserService>()>;
  // "Show transfers" of the logoff question.
  using ShowTransfers = std::function<void()>;

  // The desktop must outlive the questions.
  ManagerQuestions(UiKit::Desktop& desktop, ChooserService chooserService, ShowTransfers showTransfers);

  std::shared_ptr<ModalDialog> Create(int id, std::vector<std::wstring> texts) const;

 private:
  UiKit::Desktop& m_desktop;
  const ChooserService m_chooserService;
  const ShowTransfers m_showTransfers;
};

}  // namespace HVXUi
