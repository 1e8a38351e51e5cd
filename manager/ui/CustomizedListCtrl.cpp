#include "manager/ui/CustomizedListCtrl.h"

namespace ManagerUi {

CCustomizedListCtrl::CCustomizedListCtrl(int minimumColumnWidth) : m_minimumColumnWidth(minimumColumnWidth) {}

UiKit::FontStyle CCustomizedListCtrl::GetDecoratedFont(const UiKit::FontStyle& current, bool underline, bool italic) {
  CheckOwner("GetDecoratedFont");
  if (!m_decoratedFont) {
    UiKit::FontStyle font = current;
    font.underline = underline;
    font.italic = italic;
    m_decoratedFont = font;
  }
  return *m_decoratedFont;
}

std::intptr_t CCustomizedListCtrl::SendToParent(unsigned message, const void* record) {
  const std::shared_ptr<UiKit::Window> parent = GetParent();
  if (!parent) {
    return 0;
  }
  return parent->Send({message, static_cast<std::uintptr_t>(GetId()), reinterpret_cast<std::intptr_t>(record)});
}

std::intptr_t CCustomizedListCtrl::DefaultProc(const UiKit::Message& message) {
  if (!m_minimumSet) {
    // The kit's list enforces the minimum on drags; it is told on the list's first message, since a
    // window cannot be changed before the desktop has made it.
    m_minimumSet = true;
    SetMinimumColumnWidth(m_minimumColumnWidth);
  }
  return UiKit::ReportList::DefaultProc(message);
}

}  // namespace ManagerUi
