/*
 * Builds item tool tips, cutting the joined text, so a long item text crowds out the data's.
 */
#include "manager/ui/TreeCtrlCh.h"

namespace ManagerUi {

std::wstring CTreeCtrlCh::GetItemToolTip(UiKit::TreeItem item) {
  std::wstring tip = GetItemText(item);
  if (const auto* data = dynamic_cast<const ItemDataABSTRACT*>(GetItemData(item))) {
    tip += L" " + data->GetText();
  }
  return tip.substr(0, kMaxToolTip);
}

}  // namespace ManagerUi
