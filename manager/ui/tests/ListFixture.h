#pragma once
// What the tests of the manager's lists share: a desktop on the scripted user, a UI thread, and a parent
// window that answers the sortable list's cell requests from rows of texts and records what it is told.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "manager/ui/HVXListCtrl.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "ui/kit/Dialog.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace ManagerUiTests {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kWait = 20s;
inline constexpr int kListId = 1050;

// The parent of a sortable list. Cells come from `rows` (data rows of column texts; a missing cell is
// empty) with the tip "tip <text>"; `decorate` may change the record further. A header click sorts by the
// column with the direction turning, as the list windows do.
class RowsParent final : public UiKit::Dialog {
 public:
  struct Heard {
    unsigned message = 0;
    ManagerUi::ListCellHit hit;
    friend bool operator==(const Heard&, const Heard&) = default;
  };

  RowsParent() : UiKit::Dialog(L"Dialog") {}

  // The owning thread.
  std::vector<std::vector<std::wstring>> rows;
  std::function<void(ManagerUi::ListCellInfo&)> decorate;
  std::vector<int> askedDataRows;  // the record's item during each request
  std::vector<Heard> heard;        // 3004 to 3010
  std::shared_ptr<ManagerUi::CHVXListCtrl> list;

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    using namespace ManagerUi;
    switch (message.message) {
      case kListCellInfoMessage: {
        auto& cell = *reinterpret_cast<ListCellInfo*>(message.lParam);
        EXPECT_EQ(message.wParam, static_cast<std::uintptr_t>(list->GetId()));
        askedDataRows.push_back(cell.item);
        const auto row = static_cast<std::size_t>(cell.item);
        const auto column = static_cast<std::size_t>(cell.subItem);
        if (row < rows.size() && column < rows[row].size()) {
          cell.text = rows[row][column];
          cell.toolTip = cell.text.empty() ? L"" : L"tip " + cell.text;
        }
        if (decorate) {
          decorate(cell);
        }
        return 0;
      }
      case kListClickMessage:
      case kListHotCellMessage:
      case kListHotCellLeftMessage:
      case kListButtonDownMessage:
      case kListButtonUpMessage:
      case kListDoubleClickMessage:
        heard.push_back({message.message, *reinterpret_cast<const ListCellHit*>(message.lParam)});
        return 0;
      case UiKit::kNotifyMessage: {
        const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
        if (notification.code == UiKit::kListColumnClick) {
          list->SortByColumn(static_cast<const UiKit::ListColumnNotification&>(notification).column, true);
        }
        return 0;
      }
      default: return UiKit::Dialog::WindowProc(message);
    }
  }
};

class ListTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  // A shown parent with a shown sortable list of the columns (title, width), `height` pixels high.
  void MakeList(const std::vector<std::pair<std::wstring, int>>& columns, int height, unsigned exStyle = 0) {
    parent = ui.Call([&] {
      auto made = desktop.Create<RowsParent>(nullptr, 0);
      made->Show(true);
      made->list = desktop.Create<ManagerUi::CHVXListCtrl>(made, kListId);
      auto& l = *made->list;
      l.SetStyle(UiKit::ListStyle::kOwnerData | UiKit::ListStyle::kOwnerDrawFixed);
      l.SetExStyle(exStyle);
      int width = 0;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        l.InsertColumn(static_cast<int>(i), UiKit::ListColumn{columns[i].first, columns[i].second,
                                                              UiKit::TextAlign::kLeft, UiKit::SortArrow::kNone});
        l.AddSortColumn(static_cast<int>(i));
        width += columns[i].second;
      }
      l.SetClientSize(width + 20, height);
      l.Show(true);
      return made;
    });
    list = parent->list;
  }
  // Gives the parent its rows and the list their count.
  void SetRows(std::vector<std::vector<std::wstring>> rows) {
    ui.Call([&] {
      parent->rows = std::move(rows);
      list->SetItemCount(static_cast<int>(parent->rows.size()));
    });
  }
  // The texts of a column in display order.
  std::vector<std::wstring> Shown(int column) {
    return ui.Call([&] {
      std::vector<std::wstring> texts;
      for (int row = 0; row < list->GetItemCount(); ++row) {
        texts.push_back(list->GetCellInfo(row, column).text);
      }
      return texts;
    });
  }
  std::shared_ptr<const UiKit::WindowSnapshot> ShownList() {
    return user.ReadControl(desktop, parent->GetId(), kListId);
  }
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  std::vector<RowsParent::Heard> TakeHeard() {
    return ui.Call([&] { return std::exchange(parent->heard, {}); });
  }

  UiKitTesting::TaskThread ui;
  std::shared_ptr<RowsParent> parent;
  std::shared_ptr<ManagerUi::CHVXListCtrl> list;
};

}  // namespace ManagerUiTests
