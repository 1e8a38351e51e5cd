/*
 * Converts stamps and access levels to and from text, and builds the refusals that the model
 * throws. Both stamp formatters share one layout, and the parser reads the parameter form back to
 * the same milliseconds. Nothing here keeps state between calls.
 */
#include "testing/ServiceRecords.h"

#include <cstdio>
#include <ctime>

namespace Testing {

namespace {

// Indexed by the numeric value of AccessLevel, so the order must match the enum; a new level also
// needs the loop bound in AccessLevelFromText raised.
const char* const kAccessTexts[] = {"NONE", "ANONYMOUS", "VIEWER", "DEPOSITOR", "EDITOR", "OWNER"};

}  // namespace

ServiceError::ServiceError(int status_, std::string errorId_, const std::string& message)
    : std::runtime_error(message), status(status_), errorId(std::move(errorId_)) {}

// Returns the object itself so that calls can be chained within a throw expression.
ServiceError& ServiceError::WithData(std::string name, std::string value) {
  data.emplace_back(std::move(name), std::move(value));
  return *this;
}

ServiceError& ServiceError::WithTopLevel(std::string name, std::string value) {
  topLevel.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string FormatStamp(Stamp stamp) {
  std::time_t seconds = static_cast<std::time_t>(stamp / 1000);
  int millis = static_cast<int>(stamp % 1000);
  // Division truncates toward zero, so a stamp before 1970 leaves a negative remainder: -1 gives
  // second 0 and -1 ms, corrected to second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

std::string FormatParameterStamp(Stamp stamp) {
  std::string text = FormatStamp(stamp);
  text[10] = '-';
  return text;
}

std::optional<Stamp> ParseParameterStamp(const std::string& text) {
  static const char mask[] = "####-##-##-##:##:##.###";
  if (text.size() != sizeof mask - 1) return std::nullopt;
  // Once the mask matches, each numeric field is all digits, so std::stoi below cannot throw.
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (mask[i] == '#' ? !digit : text[i] != mask[i]) return std::nullopt;
  }
  auto number = [&](std::size_t pos, std::size_t count) { return std::stoi(text.substr(pos, count)); };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  // timegm normalizes the struct it is given, hence the copy: 2023-02-29 becomes 1 March, and day
  // 1 differs from 29.
  std::tm check = tm;
  std::time_t seconds = timegm(&check);
  if (check.tm_mday != tm.tm_mday)  // 31 April and the like
    return std::nullopt;
  return static_cast<Stamp>(seconds) * 1000 + number(20, 3);
}

const char* AccessLevelText(AccessLevel level) { return kAccessTexts[static_cast<int>(level)]; }

std::optional<AccessLevel> AccessLevelFromText(const std::string& text) {
  for (int i = 0; i < 6; ++i)
    if (text == kAccessTexts[i]) return static_cast<AccessLevel>(i);
  return std::nullopt;
}

}  // namespace Testing
