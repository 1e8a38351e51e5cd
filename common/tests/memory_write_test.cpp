/*
 * Tests an in-memory sink with a fixed maximum size: a write is taken whole or refused whole with
 * an exception, and the held bytes show which.
 */
#include "common/MemoryWrite.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

std::string Held(const MemoryWrite& sink) { return std::string(sink.GetData().begin(), sink.GetData().end()); }

TEST(MemoryWrite, WritesUpToTheMaximumAndRefusesBeyondItWithoutAppending) {
  struct Case {
    std::vector<std::string> writes;
    std::size_t refusedAt;  // index of the write that throws; writes.size() when none does
    std::string held;
  };
  // With a maximum of 10, "abcdef" leaves room for 4, so "ghijk" is refused and not even its first
  // 4 bytes are kept. Filling up to exactly 10 is accepted, as is an empty write after that.
  const Case cases[] = {
      {{"abcdef", "ghijk"}, 1, "abcdef"},        {{"abcdefghij"}, 1, "abcdefghij"},
      {{"abcde", "fghij", ""}, 3, "abcdefghij"}, {{"abcdefghijk"}, 0, ""},
      {{"abcdefghij", "x"}, 1, "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    MemoryWrite sink(10);
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      if (i == c.refusedAt) {
        SCOPED_TRACE(::testing::Message() << "write " << i);
        ExpectThrows<std::runtime_error>([&] { sink.Write(c.writes[i].data(), c.writes[i].size()); },
                                         [&](const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Too much data"); });
      } else {
        sink.Write(c.writes[i].data(), c.writes[i].size());
      }
    }
    EXPECT_EQ(Held(sink), c.held);
    EXPECT_EQ(sink.GetPosition(), static_cast<std::int64_t>(c.held.size()));
  }
}

TEST(MemoryWrite, HugeCountDoesNotWrapAroundTheLimit) {
  MemoryWrite sink(10);
  sink.Write("abc", 3);
  // 3 held bytes plus the largest size_t wraps to 2, which would pass a check of the sum against
  // 10.
  EXPECT_THROW(sink.Write("x", static_cast<std::size_t>(-1)), std::runtime_error);
  EXPECT_EQ(Held(sink), "abc");
}

TEST(MemoryWrite, FinishMarksTheEndOnly) {
  MemoryWrite sink(4);
  EXPECT_FALSE(sink.IsFinished());
  sink.Write("ab", 2);
  // Only 2 of 4 bytes are used: finishing needs no full sink and keeps the data readable.
  sink.Finish();
  EXPECT_TRUE(sink.IsFinished());
  EXPECT_EQ(Held(sink), "ab");
}

}  // namespace
}  // namespace Common
