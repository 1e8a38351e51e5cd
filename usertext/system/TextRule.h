#pragma once
// The rules the failure texts are chosen by: each gives the text for a failure of its class.

#include <exception>
#include <optional>
#include <string>

namespace UserText {

// A rule: the text for a failure of its class (possibly empty), or nothing for a failure of another class.
using Rule = std::optional<std::wstring> (*)(const std::exception&);

template <class Class, std::wstring (*MakeText)(const Class&)>
std::optional<std::wstring> RuleFor(const std::exception& e) {
  if (const auto* typed = dynamic_cast<const Class*>(&e)) {
    return MakeText(*typed);
  }
  return std::nullopt;
}

}  // namespace UserText
