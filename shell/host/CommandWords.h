#pragma once
// The words of a command line typed into an hvxshell session, and names printed back so that every byte
// of them shows.
//
// Words are separated by blanks and tabs. Inside double quotes blanks are part of the word and the
// escapes below still work; inside single quotes every character stands for itself. Escapes: \n, \t, \r,
// \\, \", \', "\ " (a blank) and \xHH (the byte HH, so a name that is not valid UTF-8 can be typed).
// A word's bytes are a file name's: bytes that are not UTF-8 stay the same bytes
// (Platform::FileNameFromBytes).

#include <optional>
#include <string>
#include <vector>

namespace Host {

// The words of `line`; nothing when a quote is left open or a \x lacks its two hex digits.
std::optional<std::vector<std::wstring>> SplitCommandWords(const std::string& line);

// `name` as UTF-8 for the terminal, with a backslash, a control character and a byte that is not UTF-8
// written as the escapes above (\\, \n, \t, \r, \xHH): one name is one line, and the escape typed back
// names it again.
std::string PrintableName(const std::wstring& name);

}  // namespace Host
