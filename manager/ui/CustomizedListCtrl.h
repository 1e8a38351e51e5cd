#pragma once
// The base of the manager's owner-drawn lists: a report list whose columns the person cannot drag
// narrower than a minimum width, and which lends its link texts one decorated font.

#include <optional>

#include "ui/kit/Drawing.h"
#include "ui/kit/ReportList.h"

namespace ManagerUi {

class CCustomizedListCtrl : public UiKit::ReportList {
 public:
  explicit CCustomizedListCtrl(int minimumColumnWidth);

  int GetMinimumColumnWidth() const { return m_minimumColumnWidth; }

  // The font for link texts: the first call makes it from `current` (the font the cell is drawn in)
  // with the underline and italic flags given; every later call returns that same font, whatever it
  // passes. The owning thread.
  UiKit::FontStyle GetDecoratedFont(const UiKit::FontStyle& current, bool underline, bool italic);

 protected:
  // Sends the parent one of the lists' messages: wParam the list's window id, lParam the record, which the
  // parent may read (and fill) during the send. 0 without a parent.
  std::intptr_t SendToParent(unsigned message, const void* record);
  // The minimum width takes effect once the list is made (Desktop::Create), and on every drag.
  std::intptr_t DefaultProc(const UiKit::Message& message) override;

 private:
  const int m_minimumColumnWidth;
  bool m_minimumSet = false;
  std::optional<UiKit::FontStyle> m_decoratedFont;  // owning thread
};

}  // namespace ManagerUi
