#pragma once
// Names this client does not write as they come. A Linux name is any bytes but "/" and NUL; the service keeps
// names as Unicode text, and its compact listing puts one entry on a line. A name that is not UTF-8 would
// reach the service changed (every invalid byte becomes U+FFFD, so two local names can become one), and a
// name with a control character breaks the listing, cannot be told from another entry, or acts on the
// terminal that shows it. The sync engine synchronizes no such name, and nothing that copies a service's
// entry to the local disk writes one.

#include <string>
#include <string_view>

namespace Common {

enum class NameFault {
  kNone,
  kNotUtf8,           // bytes that are not UTF-8 (the file layer keeps each as U+DC80..U+DCFF)
  kControlCharacter,  // U+0000..U+001F, U+007F..U+009F: a line break, a tab, an escape...
  kUnreadable,        // the service's listing holds the entry in a form that cannot be read (never found here)
};

// Whether `c` is a control character of the rule: U+0000..U+001F, U+007F..U+009F.
bool IsNameControlCharacter(wchar_t c);

// The first reason the name (one component, or a path) cannot be held exactly; kNone when it can.
NameFault FindNameFault(std::wstring_view name);

// What is wrong with the name, for a warning: "its name ...".
std::wstring NameFaultText(NameFault fault);

}  // namespace Common
