#pragma once
// One of the manager's modal questions shown as a dialog of the window kit on the asking thread. The
// dialog is made when the question shows and goes when it is answered; an EndDialog of the manager from
// another thread ends the dialog's loop with that result.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manager/core/UserInterface.h"
#include "ui/kit/Dialog.h"

namespace HVXUi {

class KitModalDialog final : public ModalDialog {
 public:
  // Makes the dialog, owned by the calling thread, with the question's texts in it.
  using Factory = std::function<std::shared_ptr<UiKit::Dialog>(const std::vector<std::wstring>& texts)>;

  KitModalDialog(int id, std::vector<std::wstring> texts, Factory factory);

 protected:
  int Show() override;
  void OnEndRequested(int result) override;

 private:
  const Factory m_factory;
  std::mutex m_lock;
  std::shared_ptr<UiKit::Dialog> m_window;  // guarded by m_lock; while Show runs
};

}  // namespace HVXUi
