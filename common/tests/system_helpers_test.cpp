/*
 * Checks that HandleGuard closes its descriptor on reset and at scope end, and that the
 * connectivity query follows a forced offline answer.
 */
#include "common/SystemHelpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Common {
namespace {

// Reading the descriptor flags changes nothing and fails once the number no longer names an open
// descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(HandleGuard, ClosesWhatItHolds) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    HandleGuard guard(first);
    EXPECT_TRUE(guard.IsValid());
    guard.Reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(guard.Get(), second);
  }
  EXPECT_FALSE(IsOpen(second));
  HandleGuard empty;
  empty.Close();  // nothing held: nothing happens
  EXPECT_FALSE(empty.IsValid());
}

TEST(IsInternetConnected, FollowsThePlatformAnswer) {
  Platform::ScopedInternetConnectedForTest offline(false);
  EXPECT_FALSE(IsInternetConnected());
}

}  // namespace
}  // namespace Common
