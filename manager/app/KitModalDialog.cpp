#include "manager/app/KitModalDialog.h"

namespace HVXUi {

KitModalDialog::KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory)
    : ModalDialog(id, std::move(texts)), m_factory(std::move(factory)) {}

int KitModalDialog::Show() {
  const std::shared_ptr<UiKit::Dialog> window = m_factory(GetTexts());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_window = window;
  }
  // An end that came before the window was there: the kit keeps it for its DoModal, which then shows
  // nothing (the result is the manager's, which DoModal of the question returns).
  if (IsEnded()) {
    window->EndDialog(kIdCancel);
  }
  const int result = window->DoModal();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_window.reset();
  }
  window->Destroy();
  return result;
}

void KitModalDialog::OnEndRequested(int result) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_window) {
    m_window->EndDialog(result);
  }
}

}  // namespace HVXUi
