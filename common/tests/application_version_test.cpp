/*
 * Checks ApplicationVersion through short texts: which ones parse and into what numbers, which
 * ones are refused and for what reason, and how two versions compare. Numbers missing from a text
 * count as zero, both in the fields and in comparisons.
 */
#include "common/ApplicationVersion.h"

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "testing/support/ExpectThrows.h"

namespace {

using TestSupport::ExpectThrows;

using Common::ApplicationVersion;

// The table includes the upper limit of a 32-bit int, 2147483647, and a leading plus sign, which
// is accepted.
TEST(ApplicationVersionTest, ParsesUpToFourNumbers) {
  struct Case {
    const char* text;
    int major, minor, build, revision;
  } cases[] = {
      {"1", 1, 0, 0, 0},       {"1.2", 1, 2, 0, 0},       {"1.2.3", 1, 2, 3, 0},
      {"1.2.3.4", 1, 2, 3, 4}, {"0.9.3.12", 0, 9, 3, 12}, {"10.0.2147483647", 10, 0, 2147483647, 0},
      {"+1.2", 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    ApplicationVersion v(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
    EXPECT_EQ(v.revision, c.revision) << c.text;
  }
}

// A number too large for an int counts as malformed, not as a reason of its own. A minus sign is
// still read as part of a number, so "1.-2" is refused as negative while "1.x" is malformed.
TEST(ApplicationVersionTest, MalformedAndNegativeTextsAreRefused) {
  struct Case {
    const char* text;
    int reason;
  } cases[] = {
      {"", Common::ExApplicationVersion::MalformedText},
      {"1.2.3.4.5", Common::ExApplicationVersion::MalformedText},
      {"1.x", Common::ExApplicationVersion::MalformedText},
      {"1..2", Common::ExApplicationVersion::MalformedText},
      {"1.2.", Common::ExApplicationVersion::MalformedText},
      {" 1.2", Common::ExApplicationVersion::MalformedText},
      {"1.2a", Common::ExApplicationVersion::MalformedText},
      {"99999999999", Common::ExApplicationVersion::MalformedText},
      {"1.-2", Common::ExApplicationVersion::NegativeNumber},
      {"-1", Common::ExApplicationVersion::NegativeNumber},
  };
  for (const Case& c : cases) {
    // The trace names the text also when ExpectThrows itself reports the failure, for example
    // because nothing was thrown.
    SCOPED_TRACE(c.text);
    ExpectThrows<Common::ExApplicationVersion>(
        [&] { ApplicationVersion v(c.text); },
        [&](const Common::ExApplicationVersion& e) { EXPECT_EQ(e.GetReason(), c.reason) << c.text; });
  }
}

TEST(ApplicationVersionTest, ComparesNumberByNumber) {
  EXPECT_LT(ApplicationVersion("1.2.3.4"), ApplicationVersion("1.2.3.5"));
  // Numbers are compared by value: as text, "1.10" would sort before "1.2".
  EXPECT_LT(ApplicationVersion("1.2"), ApplicationVersion("1.10"));
  EXPECT_LT(ApplicationVersion("1.9.9.9"), ApplicationVersion("2"));
  EXPECT_EQ(ApplicationVersion("1.2"), ApplicationVersion("1.2.0.0"));
  EXPECT_GT(ApplicationVersion("3.0.1"), ApplicationVersion("3.0.0.99"));
  EXPECT_EQ(ApplicationVersion(), ApplicationVersion("0"));
}

}  // namespace
