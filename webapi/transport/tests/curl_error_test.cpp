/*
 * Checks the transfer error's text, which codes count as transient, and that a clone made on
 * another thread keeps every field.
 */
#include "webapi/transport/CurlError.h"

#include <gtest/gtest.h>

#include <thread>

namespace HVXClient {
namespace {

TEST(ExCurl, TextNamesTheReasonOrTheInternalStep) {
  EXPECT_STREQ(ExCurl(0, 7).what(), "ExCurl: reason = 0; error = 7");
  // Reason 6 shows the third argument as the internal step in place of the reason; the error code
  // stays in both forms.
  EXPECT_STREQ(ExCurl(6, 104, 41).what(), "ExCurl: internal = 41; error = 104");
  EXPECT_STREQ(ExCurl(4, 0, 0, std::make_shared<Common::ExAbort>()).what(), "ExCurl: reason = 4; error = 0; > ExAbort");
  EXPECT_STREQ(ExCurl(6, 0, 47, std::make_shared<Common::ExAbort>()).what(),
               "ExCurl: internal = 47; error = 0; > ExAbort");
}

TEST(ExCurl, OnlyTransferErrorsOfAFewCodesAreTransient) {
  for (int code = 0; code < 100; ++code) {
    const bool transient = code == 6 || code == 7 || code == 28 || code == 35 || code == 52;
    EXPECT_EQ(ExCurl(ExCurl::kTransfer, code).IsTransient(), transient) << code;
    // Even a code that is transient for a transfer, such as 7, must not be so under another
    // reason.
    for (int reason : {1, 2, 4, 5, 6}) EXPECT_FALSE(ExCurl(reason, code, 9).IsTransient()) << reason << "/" << code;
  }
}

TEST(ExCurl, ACloneOnAnotherThreadKeepsEveryField) {
  ExCurl original(ExCurl::kTransfer, 56, 0, std::make_shared<Common::ExAbort>());
  original.SetMethodName("getfile");
  std::unique_ptr<Common::Exception> clone;
  // Joined within the statement, so the clone is complete before it is raised below.
  std::thread([&] { clone = original.Clone(); }).join();
  try {
    clone->Rethrow();
  } catch (const ExCurl& e) {
    EXPECT_EQ(e.GetReason(), 0);
    EXPECT_EQ(e.GetError(), 56);
    EXPECT_EQ(e.GetMethodName(), "getfile");
    ASSERT_NE(e.GetNested(), nullptr);
    EXPECT_TRUE(Common::IsAbort(*e.GetNested()));
    return;
  }
  // Reached only if Rethrow returned, since the handler above leaves the test.
  FAIL();
}

}  // namespace
}  // namespace HVXClient
