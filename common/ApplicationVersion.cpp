/*
 * Splits the text at its dots and converts the parts in order; a bad part throws, so no
 * half-filled version reaches the caller.
 */
#include "common/ApplicationVersion.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <vector>

#include "common/Exception.h"

namespace Common {

ApplicationVersion::ApplicationVersion(const std::string& text) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, [](char c) { return c == '.'; });
  // Empty text still splits into one empty part, so "" and "1..2" fail at the conversion below.
  if (parts.empty() || parts.size() > 4) {
    throw ExApplicationVersion(ExApplicationVersion::MalformedText);
  }
  // Same order as the parts: "1.2" sets major and minor, and the rest keep their 0.
  int* fields[] = {&major, &minor, &build, &revision};
  for (size_t i = 0; i < parts.size(); ++i) {
    int value = 0;
    // A number too large for int, such as "2147483648", fails here too.
    if (!boost::conversion::try_lexical_convert(parts[i], value)) {
      throw ExApplicationVersion(ExApplicationVersion::MalformedText);
    }
    if (value < 0) {
      throw ExApplicationVersion(ExApplicationVersion::NegativeNumber);
    }
    *fields[i] = value;
  }
}

}  // namespace Common
