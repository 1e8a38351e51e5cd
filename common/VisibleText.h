#pragma once
// Text from outside (names, titles, descriptions, error texts of the service or of another program) as it
// is written to a terminal or into a log record: every character that a terminal or a text viewer would act
// on rather than show is written in a visible form, so no such text can move the cursor, retitle a window,
// clear a screen, turn the rest of a line around or start a line of its own. Every writer of a terminal
// line or a log record uses these forms, so one character always looks the same wherever it shows.
//
// Control characters and their visible forms:
//   line feed, carriage return, tab                        \n  \r  \t
//   the other C0 controls (U+0000-U+001F) and DEL (U+007F) \xHH     (two lower-case hex digits)
//   a byte that is not UTF-8 (a name read from disk keeps
//     it as U+DC80-U+DCFF, Common::FromFileNameBytes)      \xHH     (the byte)
//   the C1 controls (U+0080-U+009F)                        \uHHHH
//   the bidirectional embeddings, overrides and isolates
//     (U+202A-U+202E, U+2066-U+2069)                       \uHHHH
//   the line and paragraph separators (U+2028, U+2029)     \uHHHH
//   any other surrogate (U+D800-U+DFFF)                    \uHHHH
//   a value beyond U+10FFFF                                \UHHHHHHHH
// Every other character stands for itself; a backslash too, unless the caller asks for it doubled.
//
// Any thread; no state.

#include <string>
#include <string_view>

namespace Common {

// Whether `c` is written in a visible form (the table above).
bool IsControlCharacter(wchar_t c);

// Appends `c` as it is shown: its visible form, or itself.
void AppendVisible(std::wstring& out, wchar_t c);

enum class Backslash {
  kAsItIs,   // a backslash stands for itself (log records, messages)
  kDoubled,  // a backslash is written "\\", so the text can be typed back exactly (a command line's names)
};

// One line: every control character in its visible form, line feeds included.
std::wstring VisibleText(std::wstring_view text, Backslash backslash = Backslash::kAsItIs);

// A name as one field of a log record: as VisibleText, except that a tab stays a tab. A log record keeps
// its tabs as they were written (a tab moves a viewer only to its next column), while a line break or any
// other control character could still start a record of its own or act on the viewer.
std::wstring VisibleField(std::wstring_view text);

// A text of several lines for a terminal: each line break (LF, or CR LF) stays a line break, and the line
// after it starts with `indent`, so a further line never starts where a line of its own would; every
// other control character is shown in its visible form.
std::wstring VisibleLines(std::wstring_view text, std::wstring_view indent);

// The same for text that is UTF-8 bytes, with the result in UTF-8; a byte that is not UTF-8 shows as \xHH.
std::string VisibleText(std::string_view utf8, Backslash backslash = Backslash::kAsItIs);
std::string VisibleLines(std::string_view utf8, std::string_view indent);

}  // namespace Common
