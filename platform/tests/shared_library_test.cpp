#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibrary, TheProgramsScopeGivesItsExportsAndNothingForAnUnknownName) {
  // The C library is in the program's scope.
  EXPECT_NE(Platform::ProgramSymbol("malloc"), nullptr);
  EXPECT_EQ(Platform::ProgramSymbol("HvxNoSuchProgramSymbol"), nullptr);
}

}  // namespace
