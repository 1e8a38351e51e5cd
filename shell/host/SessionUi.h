#pragma once
// The UI service of a browsing session (BrowseCommand.h): the terminal's (Com::TerminalUi), except that the
// host may answer the next popup menu itself (the choice of a right-button drag), and that it keeps what
// the commands need to tell what happened: the text of the last box that told of a failure, and whether a
// progress dialog was cancelled.

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "shell/com/UiService.h"

namespace Host {

// The UI service of a session: the terminal's, except that the host may answer the next popup menu
// itself (the choice of a right-button drag).
class SessionUi final : public Com::UiService {
 public:
  SessionUi(std::shared_ptr<Com::UiService> inner, std::ostream& out) : m_inner(std::move(inner)), m_out(out) {}

  // The next popup menu is answered with the item whose text (without access-key marks, any case) begins
  // with `word`; none when no item does.
  void AnswerNextMenu(std::string word);
  void ForgetMenuAnswer();

  int MessageBox(const void* owner, const std::wstring& text, const std::wstring& caption, Com::UINT style) override;
  // The text of the last box with an OK alone (a namespace telling why something failed) since the last
  // call, if any.
  std::optional<std::wstring> TakeNotice();
  Com::UINT TrackPopupMenu(const Com::MenuModel& menu, Com::UINT flags) override;
  int RunProgressDialog(Com::ProgressDialog& dialog) override;
  // Whether a progress dialog ended with its Cancel since the last call.
  bool TakeCancelledDialog();
  bool EditName(const void* owner, const std::wstring& current, std::wstring* name) override {
    return m_inner->EditName(owner, current, name);
  }

 private:
  const std::shared_ptr<Com::UiService> m_inner;
  std::ostream& m_out;
  std::mutex m_lock;
  std::optional<std::string> m_nextMenu;  // guarded by m_lock
  bool m_dialogCancelled = false;         // guarded by m_lock
  std::optional<std::wstring> m_notice;   // guarded by m_lock
};

}  // namespace Host
