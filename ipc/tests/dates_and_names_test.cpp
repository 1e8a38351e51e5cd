#include "ipc/DatesAndNames.h"

#include <ctime>

#include <gtest/gtest.h>

#include "testing/support/CompiledLocale.h"
#include "testing/support/ScopedEnvironment.h"

namespace {

// POSIX "XXX-2" is two hours east of UTC.
using TestSupport::ScopedTimeZone;

const Common::DateTime kStamp(Common::Date(2014, 3, 29), Common::Time(19, 13, 30, 250999));

TEST(AppendTimestampToFileNameTest, StampGoesBeforeTheLastDotOfTheName) {
  ScopedTimeZone utc("UTC0");
  struct Case {
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"report.txt", L"report-2014-03-29-19-13-30-250.txt"},
      {L"README", L"README-2014-03-29-19-13-30-250"},
      {L"archive.tar.gz", L"archive.tar-2014-03-29-19-13-30-250.gz"},
      {L"", L"-2014-03-29-19-13-30-250"},
      // A dot in a folder name is not the file's extension.
      {L"logs.old/report", L"logs.old/report-2014-03-29-19-13-30-250"},
      {L"/var/a.b/c.log", L"/var/a.b/c-2014-03-29-19-13-30-250.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendTimestampToFileName(c.name, kStamp), c.expected) << c.name;
  }
}

TEST(AppendTimestampToFileNameTest, StampIsLocalTime) {
  ScopedTimeZone east("XXX-2");
  EXPECT_EQ(AppendTimestampToFileName(L"report.txt", kStamp), L"report-2014-03-29-21-13-30-250.txt");
  Common::DateTime lateUtc(Common::Date(2014, 12, 31), Common::Time(23, 0, 0, 0));
  EXPECT_EQ(AppendTimestampToFileName(L"x", lateUtc), L"x-2015-01-01-01-00-00-000");
}

TEST(DateTextsTest, LocalDateTimeText) {
  ScopedTimeZone east("XXX-2");
  EXPECT_EQ(DateTimeToCString(kStamp), L"2014-03-29 19:13:30");
  // A value the conversion refuses falls back to the plain text.
  EXPECT_EQ(FormatLocalDateTime(Common::DateTime()), L"0000-00-00 00:00:00");
}

// The date and time are written in the person's locale's formats; a locale without formats of its own
// (the C locale's "%x" is a US short date, 03/29/14) writes them as the logs and the other windows do.
TEST(DateTextsTest, LocalDateTimeTextFollowsTheLocalesFormats) {
  ScopedTimeZone east("XXX-2");
  const TestSupport::CompiledLocale german("de_DE");
  const TestSupport::CompiledLocale american("en_US");
  struct Case {
    const char* what;
    std::locale locale;
    const wchar_t* expected;
  } cases[] = {
      {"C", std::locale::classic(), L"2014-03-29 21:13:30"},
      {"de_DE", german.Get(), L"29.03.2014 21:13:30"},
      {"en_US", american.Get(), L"03/29/2014 09:13:30 PM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLocalDateTime(kStamp, c.locale), c.expected) << c.what;
  }
  // The locale the environment names, for every date of the program.
  EXPECT_EQ(FormatLocalDateTime(kStamp), FormatLocalDateTime(kStamp, UserTimeLocale()));
}

TEST(NamesTest, UrlEncodeToCString) {
  EXPECT_EQ(UrlEncodeToCString(L"a b/\u00fc-_.~"), L"a%20b%2F%C3%BC-_.~");
  EXPECT_EQ(UrlEncodeToCString(L""), L"");
}

TEST(NamesTest, MakeFolderPath) {
  struct Case {
    FolderLocation location;
    const wchar_t* expected;
  } cases[] = {
      {{L"fs1", L"/", L""}, L"/"},
      {{L"fs1", L"/docs/", L""}, L"/docs/"},
      {{L"fs1", L"/", L"docs"}, L"/docs/"},
      {{L"fs1", L"/docs/", L"2014"}, L"/docs/2014/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeFolderPath(c.location), c.expected);
  }
  EXPECT_EQ((FolderLocation{L"fs", L"/a/", L"b"}).GetPath(), L"/a/b");
}

}  // namespace
