#pragma once
// The commands of an hvxshell session (BrowseSession.h) that play the shell's menus, verbs and data
// transfer on a namespace's items. PATH is a place as BrowseSession.h reads it; the items of one command
// lie in one folder.
//
//   menu [PATH...]        the context menu of the items (of the folder shown without PATH): one line per
//                         item, "  N  TEXT  VERB" (" (default)" for the default item), "  ---" for a
//                         separator, "  > TEXT" for a submenu with its items indented below it
//   verb VERB [PATH...]   carries out VERB on the items (on the background of the folder shown without PATH)
//   rename PATH           the verb "rename": the namespace edits the name in place through the UI service
//                         (the next answer is the new name)
//   cut PATH...  copy PATH...   the verbs "cut" and "copy": the items go to the clipboard
//   paste [PATH]          the verb "paste" on the background of the folder PATH (the one shown without it)
//   drag PATH... --to TARGET [--keys KEYS] [--right copy|move|cancel]
//                         drags the items onto TARGET, a folder of a namespace or "file:DIR", a local
//                         folder that stands for the desktop. KEYS: "ctrl", "shift", "alt" joined by ","
//                         or "+". With --right the right button drags, and the answer given is chosen from
//                         the target's right-button menu. Prints "drop: copy", "drop: move" or "drop: none".
//                         Just before the drop the items' source hears that the buttons went up (a source
//                         that gives the drag up then: "drop: none").
//   get PATH... DIR       drags the items onto the local folder DIR (a copy)
//   put FILE... [--to PATH]  drops local files (CF_HDROP) onto the folder PATH (the one shown without it)
//   filedialog [PATH]     shows the folder PATH (the one shown without it) in a view inside a common file
//                         dialog, as an application's Open dialog does, and lists its items; the dialog
//                         stays open until the next filedialog or the end of the session
//
// A local folder as the target writes the files it receives (LocalDropTarget.h) and reports each one.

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

  int MessageBox(const void* owner, const std::wstring& text, const std::wstring& caption, Com::UINT style) override {
    return m_inner->MessageBox(owner, text, caption, style);
  }
  Com::UINT TrackPopupMenu(const Com::MenuModel& menu, Com::UINT flags) override;
  int RunProgressDialog(Com::ProgressDialog& dialog) override { return m_inner->RunProgressDialog(dialog); }
  bool EditName(const void* owner, const std::wstring& current, std::wstring* name) override {
    return m_inner->EditName(owner, current, name);
  }

 private:
  const std::shared_ptr<Com::UiService> m_inner;
  std::ostream& m_out;
  std::mutex m_lock;
  std::optional<std::string> m_nextMenu;  // guarded by m_lock
};

}  // namespace Host
