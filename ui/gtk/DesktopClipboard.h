#pragma once
// The desktop's clipboard through GTK: text a window copies goes to the CLIPBOARD selection, where other
// programs paste it from, and reading asks whoever holds the selection now. GTK is called on the
// presenter's thread only, so both calls hand their work to it and wait for it there.

#include <chrono>
#include <optional>
#include <string>

#include "ui/gtk/GtkPresenter.h"
#include "ui/kit/Clipboard.h"

namespace UiGtk {

class DesktopClipboard final : public UiKit::Clipboard {
 public:
  // How long a call waits for the presenter's thread.
  static constexpr std::chrono::seconds kWait{10};

  // The presenter outlives the clipboard.
  explicit DesktopClipboard(GtkPresenter& presenter) : m_presenter(presenter) {}

  // Any thread but the presenter's.
  bool SetText(const std::wstring& text) override;
  std::optional<std::wstring> GetText() const override;

 private:
  GtkPresenter& m_presenter;
};

}  // namespace UiGtk
