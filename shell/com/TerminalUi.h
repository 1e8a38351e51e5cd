#pragma once
// The UI service of a terminal: every box, menu and progress dialog is printed as lines, and answered by
// the next answer of an answer source (a script in tests, the person at the terminal otherwise). When the
// source has no answer left, nobody answers (UiService.h).
//
// Printed forms (texts as UTF-8; a multi-line text is indented on its further lines; the texts come from
// the service and the manager, so every other control character in them, and every line break of a name,
// an item or an answer, is printed in its visible form, common/VisibleText.h):
//   [CAPTION] TEXT
//     Yes/No? -> No                 (" (no answer)" when nobody answered)
//   [menu]
//     100  Open (default)
//     ---
//     >    HVX Dazozuvi [image 16x16]
//       102  2 way sync (grayed)
//     -> 100                        ("-> none" when dismissed)
//   [progress] TITLE: STATUS
//     STATUS                        (each new status)
//     POSITION of HIGH              (each new position, at most one line per whole percent)
//     Cancel                        (when a script or the person pressed it)
//     -> OK                         (the result)
//   [rename] NAME
//     new name? -> NEWNAME          ("-> none" when given up)
//
// Answers: a box takes the name of one of its buttons ("yes", "no", "ok", "cancel", "abort", "retry",
// "ignore", any case); a menu takes a command number or an item's text without access-key marks ("none"
// dismisses it); a progress dialog takes "cancel" (pressed as soon as Cancel is enabled) or "wait" from a
// script, and from a person the line "cancel" (or "c") typed while it shows (the dialog says so once its
// Cancel is enabled); a rename takes the new name's bytes as they stand, blanks around them trimmed
// ("none" gives it up). An answer that does not fit is printed as such and counts as no answer.

#include <atomic>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/com/UiService.h"

namespace Com {

class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // The next answer, nothing when there is none left.
  virtual std::optional<std::string> NextAnswer() = 0;
  // Whether a person answers (who is not asked while a progress dialog runs, but may press its Cancel).
  virtual bool Interactive() const = 0;
  // A person's press of a progress dialog's Cancel: true, and the line taken, when the line typed next is
  // "cancel" (or "c", any case); any other line stays for what comes after the dialog. Never waits.
  virtual bool TakeCancel() { return false; }
};

// Answers from lines of a script, in order; blank lines and lines starting with "#" are skipped.
class ScriptAnswers final : public AnswerSource {
 public:
  explicit ScriptAnswers(std::vector<std::string> lines);
  // The lines of a file; throws std::runtime_error when it cannot be read.
  static std::shared_ptr<ScriptAnswers> FromFile(const std::string& path);
  std::optional<std::string> NextAnswer() override;
  bool Interactive() const override { return false; }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;  // guarded by m_mutex
  std::size_t m_next = 0;            // guarded by m_mutex
};

// Answers typed at a terminal, one line each; none after the end of input.
class TypedAnswers final : public AnswerSource {
 public:
  explicit TypedAnswers(std::istream& in) : m_in(in) {}
  std::optional<std::string> NextAnswer() override;
  bool Interactive() const override { return true; }

 private:
  std::istream& m_in;
};

// A menu as the host prints it: one line per item, the command (">" for a pop-up) then the text and its
// marks, pop-ups' items indented below them.
std::string MenuText(const MenuModel& menu, const std::string& indent);

class TerminalUi final : public UiService {
 public:
  // `out` null prints nothing; `answers` null: nobody answers.
  TerminalUi(std::ostream* out, std::shared_ptr<AnswerSource> answers);

  int MessageBox(const void* owner, const std::wstring& text, const std::wstring& caption, UINT style) override;
  UINT TrackPopupMenu(const MenuModel& menu, UINT flags) override;
  int RunProgressDialog(ProgressDialog& dialog) override;
  bool EditName(const void* owner, const std::wstring& current, std::wstring* name) override;

  // The person gave up what runs (Ctrl-C): from now on every progress dialog's Cancel is pressed as soon as
  // it is enabled, the running dialog's too, and nobody answers any more (a box gets its unanswered
  // button, a menu is dismissed, a rename given up), so that nothing waits for an answer. A question
  // that waits for its answer now is left to the answer source to end. Any thread; for good.
  void Interrupt();

 private:
  void Print(const std::string& text);
  std::optional<std::string> Answer();

  std::ostream* m_out;
  std::shared_ptr<AnswerSource> m_answers;
  std::atomic<bool> m_interrupted{false};
  std::mutex m_mutex;  // one question at a time; also serializes printing
};

}  // namespace Com
