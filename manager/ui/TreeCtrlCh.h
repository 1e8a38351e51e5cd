#pragma once
// A tree whose items may carry a data object that adds a text to the item's tool tip. The tree owns the
// objects: deleting an item frees its data and that of every item under it, once each.

#include <memory>
#include <string>

#include "ui/kit/TreeView.h"

namespace ManagerUi {

class CTreeCtrlCh : public UiKit::TreeView {
 public:
  // Tips are cut to this many characters.
  static constexpr std::size_t kMaxToolTip = 80;

  // The data of an item: what it adds to the item's tip.
  class ItemDataABSTRACT : public UiKit::TreeItemData {
   public:
    virtual std::wstring GetText() const = 0;
  };

  // --- The owning thread only ---
  // Items get their data when inserted (InsertItem). Deletes the item with the items under it and frees all their data.
  bool DeleteItemAndData(UiKit::TreeItem item) { return DeleteItem(item); }
  void DeleteAllItemsAndData() { DeleteAllItems(); }

 protected:
  // The item's text, then a space and its data's text when it has data.
  std::wstring GetItemToolTip(UiKit::TreeItem item) override;
};

}  // namespace ManagerUi
