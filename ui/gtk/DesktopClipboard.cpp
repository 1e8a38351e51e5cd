/*
 * Each call pairs a promise, fulfilled on the presenter's thread, with a future on which the
 * caller waits at most kWait. A refused hand-over or a timeout comes back as false from SetText
 * and as nothing from GetText.
 */
#include "ui/gtk/DesktopClipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "common/Text.h"

namespace UiGtk {

bool DesktopClipboard::SetText(const std::wstring& text) {
  // Shared with the closure, because after a timeout this call returns while the closure may still
  // run and set the value.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  const bool handed = m_presenter.RunOnGtkThread([done, utf8 = Common::ToUtf8(text)] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
    // Offered to a clipboard manager too, so the text stays after the manager quits.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    done->set_value(true);
  });
  return handed && result.wait_for(kWait) == std::future_status::ready && result.get();
}

std::optional<std::wstring> DesktopClipboard::GetText() const {
  auto done = std::make_shared<std::promise<std::optional<std::wstring>>>();
  std::future<std::optional<std::wstring>> result = done->get_future();
  const bool handed = m_presenter.RunOnGtkThread([done] {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::optional<std::wstring> read;
    // Null when the selection yields no text; the result then stays empty.
    if (text != nullptr) {
      read = Common::FromUtf8(text);
      g_free(text);
    }
    done->set_value(std::move(read));
  });
  if (!handed || result.wait_for(kWait) != std::future_status::ready) {
    return std::nullopt;
  }
  return result.get();
}

}  // namespace UiGtk
