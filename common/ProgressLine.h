#pragma once
// The progress of a long transfer on a terminal: one line that changes in place. Each new text goes back
// to the start of the line ("\r"), is written, and erases what an older, longer text left ("ESC [ K"); the
// line is kept shorter than the terminal is wide, so the terminal never wraps it and the next text lands
// on the same line. Where the output is no terminal, the owner makes no ProgressLine at all: a file or a
// pipe gets no progress.
//
// Not thread-safe: the owner serializes its calls with whatever else it writes to the same terminal, and
// takes the line away (Clear) before it writes a line of its own.

#include <cstdint>
#include <functional>
#include <string>

namespace Common {

// How far a transfer has come: "45% of 10.2 MB"; "4.5 MB" when the total is not known; empty when nothing
// is known (negative counts).
std::wstring ProgressAmount(std::int64_t done, std::int64_t total);

class ProgressLine {
 public:
  // Writes the bytes for the terminal.
  using Writer = std::function<void(const std::string& bytes)>;

  // `columns`: how wide the terminal is (0 when it does not say: 80 is taken).
  ProgressLine(Writer writer, unsigned columns);

  // Shows "WHAT: AMOUNT" (WHAT alone when AMOUNT is empty) as the line, in place of what it showed. Text
  // from outside (a name) acts on nothing: control characters show in their visible forms. When the line
  // is too long, WHAT is shortened in the middle; AMOUNT always shows whole. The same line again writes
  // nothing.
  void Show(const std::wstring& what, const std::wstring& amount);
  // Takes the line away: the cursor stands at the start of an empty line. Nothing when none shows.
  void Clear();
  bool IsShown() const { return m_shown; }

 private:
  const Writer m_writer;
  const unsigned m_width;  // the most characters a line holds
  std::wstring m_text;     // what the line shows
  bool m_shown = false;
};

}  // namespace Common
