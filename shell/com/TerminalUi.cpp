/*
 * Plays the user's side of a dialog as text: a question is printed, one answer is drawn from the
 * answer source, and the outcome is printed and returned. Boxes, menus and renames hold m_mutex
 * from prompt to result, so questions from several threads do not mix. A progress dialog takes the
 * mutex only to print, and otherwise polls its window until it ends. Interrupt sets an atomic flag
 * that Answer and the progress loop read, which cuts off further answers and presses Cancel.
 */
#include "shell/com/TerminalUi.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "common/VisibleText.h"
#include "platform/TextCodec.h"

namespace Com {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) {
    // The cast is needed because tolower is undefined for negative values, which bytes of
    // non-ASCII UTF-8 can be where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  // Text of blanks only has no first character to cut from; substr would throw on npos.
  if (begin == std::string::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// UTF-8 of `text` with every further line indented by `indent`. The texts come from the service and the
// manager (names, titles, error texts): nothing in them may act on the terminal.
std::string Indented(const std::wstring& text, const std::string& indent) {
  return Platform::EncodeUtf8(Common::VisibleLines(text, Platform::DecodeUtf8Lenient(indent)));
}

// UTF-8 of a text that stays on its line (a name, a menu item, an answer), as it shows on the terminal.
std::string OneLine(const std::wstring& text) { return Platform::EncodeUtf8(Common::VisibleText(text)); }
std::string OneLine(const std::string& utf8) { return Common::VisibleText(utf8); }

// Appends to `text` and calls itself for a pop-up with two more blanks of indent, so nested items
// follow their parent's line.
void PrintMenu(const MenuModel& menu, const std::string& indent, std::string& text) {
  for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
    const MenuModel::Item& item = *menu.ItemAt(i);
    if (item.separator) {
      text += indent + "---\n";
      continue;
    }
    std::string line = indent + (item.popup ? std::string(">") : std::to_string(item.command));
    // Item texts line up five columns after the indent, with at least two blanks after the
    // command. With an indent of 2, "  100" is 5 long and is padded to 7; a five-digit command is
    // 7 long and grows to 9.
    line.resize(std::max(line.size() + 2, indent.size() + 5), ' ');
    line += OneLine(MenuDisplayText(item.text));
    if (item.isDefault) line += " (default)";
    if (item.grayed) line += " (grayed)";
    if (item.checked) line += " (checked)";
    // A checked item without a checked bitmap falls back to its unchecked one.
    const auto& image = item.checked && item.checkedBitmap ? item.checkedBitmap : item.uncheckedBitmap;
    if (image) {
      line += " [image " + std::to_string(image->width) + "x" + std::to_string(image->height) + "]";
    }
    text += line + "\n";
    if (item.popup) {
      PrintMenu(*item.popup, indent + "  ", text);
    }
  }
}

// The enabled command item that `answer` names: its number or its shown text.
const MenuModel::Item* Chosen(const MenuModel& menu, const std::string& answer) {
  // Searches depth first in menu order, so the first of several items with the same number or text
  // wins. A pop-up's own number or text is never matched, only what is inside it.
  for (std::size_t i = 0; i < menu.ItemCount(); ++i) {
    const MenuModel::Item& item = *menu.ItemAt(i);
    if (item.separator) {
      continue;
    }
    if (item.popup) {
      // A grayed pop-up cannot be opened, so enabled items below it are out of reach too.
      if (item.grayed) {
        continue;
      }
      if (const MenuModel::Item* found = Chosen(*item.popup, answer)) {
        return found;
      }
      continue;
    }
    // Both comparisons are exact: "0100" does not name command 100, and the text must match in
    // case.
    if (!item.grayed &&
        (answer == std::to_string(item.command) || answer == Platform::EncodeUtf8(MenuDisplayText(item.text)))) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

std::string MenuText(const MenuModel& menu, const std::string& indent) {
  std::string text;
  PrintMenu(menu, indent, text);
  return text;
}

ScriptAnswers::ScriptAnswers(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

std::shared_ptr<ScriptAnswers> ScriptAnswers::FromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read the answers file " + path);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return std::make_shared<ScriptAnswers>(std::move(lines));
}

std::optional<std::string> ScriptAnswers::NextAnswer() {
  std::lock_guard lock(m_mutex);
  while (m_next < m_lines.size()) {
    // m_next moves on before the line is judged, so skipped lines are not read again. Trimming
    // first lets an indented "#" line count as a comment.
    const std::string line = Trimmed(m_lines[m_next++]);
    if (!line.empty() && line[0] != '#') {
      return line;
    }
  }
  return std::nullopt;
}

std::optional<std::string> TypedAnswers::NextAnswer() {
  std::string line;
  if (!std::getline(m_in, line)) {
    return std::nullopt;
  }
  // An empty line is returned as an empty answer, not as none: a box reports it as not fitting,
  // and a rename is given up.
  return Trimmed(line);
}

TerminalUi::TerminalUi(std::ostream* out, std::shared_ptr<AnswerSource> answers)
    : m_out(out), m_answers(std::move(answers)) {}

void TerminalUi::Print(const std::string& text) {
  // The flush makes a prompt without a line end visible before the wait for its answer.
  if (m_out != nullptr) {
    *m_out << text << std::flush;
  }
}

std::optional<std::string> TerminalUi::Answer() {
  // The flag is tested only before asking, so it does not wake a read that already waits.
  if (!m_answers || m_interrupted.load()) {
    return std::nullopt;
  }
  return m_answers->NextAnswer();
}

// Takes no lock: a waiting question holds m_mutex, and locking here would block until it is
// answered.
void TerminalUi::Interrupt() { m_interrupted.store(true); }

int TerminalUi::MessageBox(const void*, const std::wstring& text, const std::wstring& caption, UINT style) {
  std::lock_guard lock(m_mutex);
  const std::vector<int> buttons = MessageBoxButtons(style);
  std::string prompt;
  for (int button : buttons) {
    prompt += (prompt.empty() ? "" : "/") + std::string(ButtonName(button));
  }
  Print("[" + OneLine(caption) + "] " + Indented(text, "  ") + "\n  " + prompt + "? ");
  const std::optional<std::string> answer = Answer();
  // A person's Enter has already ended the prompt line, so the arrow starts a new, indented one; a
  // script's answer, or none, continues the prompt line.
  const std::string arrow = m_answers && m_answers->Interactive() && answer ? "  -> " : "-> ";
  if (answer) {
    for (int button : buttons) {
      if (Lower(*answer) == Lower(ButtonName(button))) {
        Print(arrow + ButtonName(button) + "\n");
        return button;
      }
    }
    // An answer that fits no button is not asked again; control falls through to the unanswered
    // button.
    Print(arrow + "\"" + OneLine(*answer) + "\" does not fit; ");
  } else {
    Print(arrow);
  }
  const int unanswered = UnansweredButton(style);
  Print(std::string(ButtonName(unanswered)) + " (no answer)\n");
  return unanswered;
}

UINT TerminalUi::TrackPopupMenu(const MenuModel& menu, UINT) {
  std::lock_guard lock(m_mutex);
  std::string text = "[menu]\n";
  PrintMenu(menu, "  ", text);
  Print(text + "  choice? ");
  const std::optional<std::string> answer = Answer();
  const std::string arrow = m_answers && m_answers->Interactive() && answer ? "  -> " : "-> ";
  // Tested before the items, so "none" dismisses the menu even if an item has that text. 0 stands
  // for no choice.
  if (!answer || Lower(*answer) == "none") {
    Print(arrow + "none\n");
    return 0;
  }
  const MenuModel::Item* chosen = Chosen(menu, *answer);
  if (chosen == nullptr) {
    Print(arrow + "\"" + OneLine(*answer) + "\" is no item that can be chosen; none\n");
    return 0;
  }
  Print(arrow + std::to_string(chosen->command) + "\n");
  return chosen->command;
}

int TerminalUi::RunProgressDialog(ProgressDialog& dialog) {
  ProgressWindow window;
  bool pressCancel = false;
  {
    std::lock_guard lock(m_mutex);
    Print("[progress] " + OneLine(dialog.Title()) + "\n");
    // A script gives its one answer before the dialog runs. A person is not asked here, because
    // reading a line would hold up the dialog.
    if (m_answers && !m_answers->Interactive() && !m_interrupted.load()) {
      const std::optional<std::string> answer = m_answers->NextAnswer();
      if (answer && Lower(*answer) == "cancel") {
        pressCancel = true;
      } else if (answer && Lower(*answer) != "wait") {
        Print("  \"" + OneLine(*answer) + "\" does not fit a progress dialog\n");
      }
    }
  }
  const bool personAnswers = m_answers && m_answers->Interactive();
  bool cancelOffered = false;
  bool interruptPressed = false;
  // The mutex is free from here on except while printing, so a box raised during the dialog can
  // still be asked.
  dialog.OnInitDialog(window);
  std::wstring shownStatus;
  std::int64_t shownPercent = -1;
  for (;;) {
    if (!window.WaitForEnd(dialog.TimerPeriod())) {
      dialog.OnTimer(window);
    }
    // Taken after OnTimer, so it includes what the timer changed, and on the last round the final
    // status is printed before the result.
    const ProgressWindow::Snapshot now = window.Current();
    std::string lines;
    if (now.status != shownStatus) {
      shownStatus = now.status;
      lines += "  " + Indented(now.status, "  ") + "\n";
    }
    if (now.high > now.low) {
      const std::int64_t span = now.high - now.low;
      const std::int64_t done = std::clamp<std::int64_t>(now.position - now.low, 0, span);
      // For low 100, high 300 and position 150, done is 50 of a span of 200, so 25 percent. The
      // long double keeps done * 100 from overflowing 64 bits. Starting shownPercent at -1 lets 0
      // percent print once.
      const std::int64_t percent = static_cast<std::int64_t>(static_cast<long double>(done) * 100 / span);
      if (percent != shownPercent) {
        shownPercent = percent;
        lines += "  " + std::to_string(now.position) + " of " + std::to_string(now.high) + "\n";
      }
    }
    if (personAnswers && now.cancelEnabled && !now.ended) {
      if (!cancelOffered) {
        cancelOffered = true;
        lines += "  (type \"cancel\" and Enter to cancel)\n";
      }
      // Not asked while a press is pending, so no second "cancel" line is used up for it.
      if (!pressCancel && m_answers->TakeCancel()) {
        pressCancel = true;
      }
    }
    // Pressed once: a dialog whose Cancel did not end it at once may be cancelled again by hand.
    if (m_interrupted.load() && !interruptPressed && !now.ended) {
      interruptPressed = true;
      pressCancel = true;
    }
    // A press made while Cancel is disabled stays pending until a later round finds it enabled.
    const bool cancelNow = pressCancel && now.cancelEnabled && !now.ended;
    if (cancelNow) {
      lines += "  Cancel\n";
      pressCancel = false;
    }
    if (now.ended) {
      lines += "  -> " + std::string(ButtonName(now.result)) + "\n";
    }
    if (!lines.empty()) {
      std::lock_guard lock(m_mutex);
      Print(lines);
    }
    if (now.ended) {
      return now.result;
    }
    if (cancelNow) {
      // Called after the "Cancel" line is printed and with m_mutex released, so OnCancel may
      // itself ask a question. The loop goes on until the window reports its end.
      dialog.OnCancel(window);
    }
  }
}

bool TerminalUi::EditName(const void*, const std::wstring& current, std::wstring* name) {
  std::lock_guard lock(m_mutex);
  Print("[rename] " + OneLine(current) + "\n  new name? ");
  const std::optional<std::string> answer = Answer();
  const std::string arrow = m_answers && m_answers->Interactive() && answer ? "  -> " : "-> ";
  // "none" in any case gives up, so it cannot be entered as a new name; `name` is then left
  // untouched.
  if (!answer || answer->empty() || Lower(*answer) == "none") {
    Print(arrow + "none\n");
    return false;
  }
  // Only the printed form is made visible; the caller gets the name from the answer's own bytes.
  Print(arrow + OneLine(*answer) + "\n");
  *name = Platform::FileNameFromBytes(*answer);
  return true;
}

}  // namespace Com
