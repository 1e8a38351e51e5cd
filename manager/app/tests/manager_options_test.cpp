// hvxmanager's command line.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/app/ManagerOptions.h"

namespace {

// Rows pin how arguments combine: repeating one choice is accepted, and help leaves the interface
// choice readable, so "-h" then "--windows" gives both help and kWindows.
TEST(ManagerOptionsTest, EachChoiceOfTheInterfaceAndHelpAreRead) {
  struct Case {
    std::vector<std::string> arguments;
    ManagerInterfaceChoice ui;
    bool help;
  };
  const Case cases[] = {
      {{}, ManagerInterfaceChoice::kAutomatic, false},
      {{"--windows"}, ManagerInterfaceChoice::kWindows, false},
      {{"--terminal"}, ManagerInterfaceChoice::kTerminal, false},
      {{"--terminal", "--terminal"}, ManagerInterfaceChoice::kTerminal, false},
      {{"--help"}, ManagerInterfaceChoice::kAutomatic, true},
      {{"-h", "--windows"}, ManagerInterfaceChoice::kWindows, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::string error;
    const std::optional<ManagerOptions> options = ParseManagerOptions(c.arguments, error);
    // Must be an ASSERT: the next lines dereference the optional, which is undefined when it is
    // empty. A failure here also skips the remaining rows.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->ui, c.ui);
    EXPECT_EQ(options->help, c.help);
  }
}

TEST(ManagerOptionsTest, AnUnknownArgumentOrBothChoicesAreUsageErrorsThatNameTheFault) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  // "--window" shows that a shortened option is not accepted, and "--terminal" before "-x" that a
  // valid argument does not hide a later bad one.
  const Case cases[] = {
      {{"--window"}, "--window"},   {{"windows"}, "windows"},
      {{""}, "unknown argument"},   {{"--windows", "--terminal"}, "exclude"},
      {{"--terminal", "-x"}, "-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::string error;
    EXPECT_FALSE(ParseManagerOptions(c.arguments, error));
    // Only a fragment is searched for, so the message's other wording can change freely.
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

}  // namespace
