#include "manager/app/KitModalDialog.h"

#include <optional>

#include "ui/kit/Desktop.h"
#include "ui/kit/WindowDisabler.h"

namespace HVXUi {

KitModalDialog::KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory)
    : KitModalDialog(id, std::move(texts), std::move(factory), Options()) {}

KitModalDialog::KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory, Options options)
    : ModalDialog(id, std::move(texts)), m_factory(std::move(factory)), m_options(std::move(options)) {}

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
  int result = kIdCancel;
  try {
    result = Run(*window);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_window.reset();
    }
    window->Destroy();
    throw;
  }
  if (result == kIdOk && m_options.choice) {
    SetFolderChoice(m_options.choice(*window));
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_window.reset();
  }
  window->Destroy();
  return result;
}

int KitModalDialog::Run(UiKit::Dialog& window) {
  std::shared_ptr<UiKit::Window> owner;
  if (m_options.desktop != nullptr && GetOwner() != kNoWindow) {
    owner = m_options.desktop->Find(static_cast<UiKit::WindowId>(GetOwner()));
    // A control stands for its top-level window (read through the parents: any thread may).
    while (owner && owner->GetParent()) {
      owner = owner->GetParent();
    }
  }
  // Disabled while the question runs, enabled again however it ends.
  std::optional<UiKit::WindowDisabler> ownerDisabled;
  if (owner && owner.get() != &window) {
    ownerDisabled.emplace(owner);
  }
  return m_options.run ? m_options.run(window) : window.DoModal();
}

void KitModalDialog::OnEndRequested(int result) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_window) {
    m_window->EndDialog(result);
  }
}

}  // namespace HVXUi
