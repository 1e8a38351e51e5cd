#pragma once
// A comparable application version: up to four dotted numbers, as the service announces releases.

#include <compare>
#include <string>

namespace Common {

class ApplicationVersion {
 public:
  int major = 0;
  int minor = 0;
  int build = 0;
  int revision = 0;

  ApplicationVersion() = default;
  // Parses "1", "1.2", "1.2.3" or "1.2.3.4"; missing numbers are 0. Each part must be a whole decimal
  // number as boost::lexical_cast<int> reads it. Throws ExApplicationVersion: MalformedText for no part or
  // more than four, or a part that is not a number; NegativeNumber for a part below 0.
  explicit ApplicationVersion(const std::string& text);

  // Major first, then minor, build and revision.
  auto operator<=>(const ApplicationVersion&) const = default;
};

}  // namespace Common
