#include "common/ProgressLine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Common {
namespace {

TEST(ProgressAmountTest, PercentOfTheTotalInTheUnitThatSuitsIt) {
  const struct {
    std::int64_t done, total;
    std::wstring amount;
  } cases[] = {
      {0, 4 << 20, L"0% of 4.0 MB"},
      {(1 << 20) + 1, 4 << 20, L"25% of 4.0 MB"},
      {(4 << 20) - 1, 4 << 20, L"99% of 4.0 MB"},
      {5 << 20, 4 << 20, L"100% of 4.0 MB"},
      {512, 2048, L"25% of 2.0 KB"},
      {3, 7, L"42% of 7 bytes"},
      {3 << 19, -1, L"1.5 MB"},
      {100, 0, L"100 bytes"},
      {-1, 100, L""},
      {-1, -1, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressAmount(c.done, c.total), c.amount) << c.done << " of " << c.total;
  }
}

// The exact bytes a terminal gets: each step back at the start of the line, erasing what a longer step
// left; nothing for a step that changes nothing; the line taken away once.
TEST(ProgressLineTest, OneLineChangesInPlaceAndGoesAway) {
  std::vector<std::string> written;
  ProgressLine line([&written](const std::string& bytes) { written.push_back(bytes); }, 40);
  line.Show(L"Writing a.txt", L"0% of 4.0 MB");
  line.Show(L"Writing a.txt", L"0% of 4.0 MB");
  line.Show(L"Writing a.txt", L"50% of 4.0 MB");
  EXPECT_TRUE(line.IsShown());
  line.Clear();
  line.Clear();
  EXPECT_FALSE(line.IsShown());
  line.Show(L"Scanning", L"");
  EXPECT_EQ(written,
            (std::vector<std::string>{"\rWriting a.txt: 0% of 4.0 MB\x1b[K", "\rWriting a.txt: 50% of 4.0 MB\x1b[K",
                                      "\r\x1b[K", "\rScanning\x1b[K"}));
}

// A line never reaches the terminal's last column, so the terminal never wraps it; the name gives way,
// the amount shows whole, and a name acts on nothing.
TEST(ProgressLineTest, ALongNameIsShortenedInTheMiddleAndActsOnNothing) {
  std::string written;
  ProgressLine line([&written](const std::string& bytes) { written = bytes; }, 40);
  line.Show(L"Writing \x1b]0;owned\x07 a name much too long for the line \u202e.bin", L"45% of 10.2 MB");
  EXPECT_EQ(written, "\rWriting \\x...\\u202e.bin: 45% of 10.2 MB\x1b[K");
  EXPECT_EQ(written.size() - 4, 39u) << "as long as the line takes";

  ProgressLine unknownWidth([&written](const std::string& bytes) { written = bytes; }, 0);
  unknownWidth.Show(std::wstring(200, L'x'), L"1%");
  EXPECT_EQ(written.size() - 4, 79u) << "80 columns are taken";
}

}  // namespace
}  // namespace Common
