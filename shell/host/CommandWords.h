#pragma once
// The words of a command line typed into an hvxshell session, and names printed back so that every byte
// of them shows.
//
// Words are separated by blanks and tabs. Inside double quotes blanks are part of the word and the
// escapes below still work; inside single quotes every character stands for itself. Escapes: \n, \t, \r,
// \\, \", \', "\ " (a blank), \xHH (the byte HH, so a name that is not valid UTF-8 can be typed), and
// \uHHHH and \UHHHHHHHH (the character of that number).
// A word's bytes are a file name's: bytes that are not UTF-8 stay the same bytes
// (Platform::FileNameFromBytes).

#include <optional>
#include <string>
#include <vector>

namespace Host {

// The words of `line`; nothing when a quote is left open or a \x, \u or \U lacks its hex digits.
std::optional<std::vector<std::wstring>> SplitCommandWords(const std::string& line);

// `name` as UTF-8 for the terminal, with a backslash, a control character and a byte that is not UTF-8
// written as the escapes above (\\, and the visible forms of common/VisibleText.h: \n, \t, \r, \xHH,
// \uHHHH): one name is one line, nothing in it acts on the terminal, and the escape typed back names it
// again.
std::string PrintableName(const std::wstring& name);

}  // namespace Host
