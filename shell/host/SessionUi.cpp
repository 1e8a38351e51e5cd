/*
 * Wraps another UI service, forwarding its calls while recording what the session wants to know
 * afterwards. A menu answer is set beforehand and used up by the next popup menu; notices and
 * cancellations are kept until a Take call reads and clears them. One mutex guards this state, and
 * it is not held while the inner service shows something, so a box or dialog that waits for the
 * person blocks no other caller.
 */
#include "shell/host/SessionUi.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/TextCodec.h"
#include "shell/com/MenuModel.h"

namespace Host {

namespace {

std::string Utf8(const std::wstring& text) { return Platform::EncodeUtf8(text); }

std::string Lower(std::string text) {
  // Going through unsigned char matters: tolower is undefined for negative values, which UTF-8
  // bytes can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

void SessionUi::AnswerNextMenu(std::string word) {
  std::lock_guard lock(m_lock);
  m_nextMenu = Lower(std::move(word));
}

void SessionUi::ForgetMenuAnswer() {
  std::lock_guard lock(m_lock);
  m_nextMenu.reset();
}

int SessionUi::MessageBox(const void* owner, const std::wstring& text, const std::wstring& caption, Com::UINT style) {
  // Boxes that ask a question have other type bits and leave the notice alone. A newer notice
  // replaces an unread one.
  if ((style & Com::MB_TYPEMASK) == Com::MB_OK) {
    std::lock_guard lock(m_lock);
    m_notice = text;
  }
  return m_inner->MessageBox(owner, text, caption, style);
}

std::optional<std::wstring> SessionUi::TakeNotice() {
  std::lock_guard lock(m_lock);
  return std::exchange(m_notice, std::nullopt);
}

int SessionUi::RunProgressDialog(Com::ProgressDialog& dialog) {
  const int result = m_inner->RunProgressDialog(dialog);
  if (result == Com::IDCANCEL) {
    std::lock_guard lock(m_lock);
    m_dialogCancelled = true;
  }
  return result;
}

bool SessionUi::TakeCancelledDialog() {
  std::lock_guard lock(m_lock);
  return std::exchange(m_dialogCancelled, false);
}

Com::UINT SessionUi::TrackPopupMenu(const Com::MenuModel& menu, Com::UINT flags) {
  std::optional<std::string> word;
  {
    std::lock_guard lock(m_lock);
    // The answer is spent even if no item matches, so it cannot leak into a later menu.
    word = std::exchange(m_nextMenu, std::nullopt);
  }
  if (!word) {
    return m_inner->TrackPopupMenu(menu, flags);
  }
  std::string shown;
  const Com::MenuModel::Item* chosen = nullptr;
  for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
    const Com::MenuModel::Item& item = *menu.ItemAt(i);
    if (item.separator || item.popup) {
      continue;
    }
    const std::string text = Utf8(Com::MenuDisplayText(item.text));
    shown += (shown.empty() ? "" : " | ") + text;
    // The first enabled match wins: the word "copy" picks "Copy Here", whereas a grayed item is
    // listed but passed over. Separators and submenus were skipped above.
    if (chosen == nullptr && !item.grayed && Lower(text).rfind(*word, 0) == 0) {
      chosen = &item;
    }
  }
  m_out << "[menu] " << shown << " -> " << (chosen != nullptr ? Utf8(Com::MenuDisplayText(chosen->text)) : "none")
        << "\n"
        << std::flush;
  // Zero stands for no choice, as when a menu is dismissed.
  return chosen != nullptr ? chosen->command : 0;
}

}  // namespace Host
