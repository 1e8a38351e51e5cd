/*
 * Checks the text the job exceptions build from their reason, path and nested failure, and that
 * cloning keeps the concrete type and fields while the copy points at the same nested object.
 */
#include "webapi/transport/JobExceptions.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/File.h"

namespace HVXClient {
namespace {

TEST(JobExceptionsTest, WhatNamesReasonPathAndNestedFailure) {
  const auto abort = std::make_shared<Common::ExAbort>();
  // The path passed to ExUpload stays out of its text, unlike that of ExBatchCopyMove below.
  EXPECT_STREQ(ExUpload(2, L"/local/a.txt", abort).what(), "ExUpload: reason = 2; > ExAbort");
  EXPECT_STREQ(ExUpload(4, L"/local/a.txt").what(), "ExUpload: reason = 4");
  EXPECT_STREQ(ExBatchCopyMove(1, L"/f\u00e9/x").what(), "ExBatchCopyMove: reason = 1; path = /f\xC3\xA9/x");
  EXPECT_STREQ(ExBatchCopyMove(3, L"/a", abort).what(), "ExBatchCopyMove: reason = 3; path = /a; > ExAbort");
  // Reason 0 with an empty path gives the bare type name, and even the nested abort is left out.
  EXPECT_STREQ(ExDirectoryScanner(0, 0, L"", abort).what(), "ExDirectoryScanner");
}

TEST(JobExceptionsTest, ClonesKeepTheirTypeFieldsAndShareTheNestedFailure) {
  const auto file = std::make_shared<Common::ExFile>(0, L"/x", 5);
  const ExDirectoryScanner scanner(1, 87, L"/x/y", file);
  const std::unique_ptr<Common::Exception> clone =
      ExUpload(1, L"", std::make_shared<ExDirectoryScanner>(scanner)).Clone();
  const auto* upload = dynamic_cast<const ExUpload*>(clone.get());
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->GetReason(), 1);
  const auto* inner = dynamic_cast<const ExDirectoryScanner*>(upload->GetNested());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetReason(), 1);
  EXPECT_EQ(inner->GetError(), 87u);
  EXPECT_EQ(inner->GetPath(), L"/x/y");
  // Compares addresses: copy and clone still hold the one file object.
  EXPECT_EQ(inner->GetNested(), file.get());
  EXPECT_THROW(ExBatchCopyMove(4, L"/v", file).Clone()->Rethrow(), ExBatchCopyMove);
}

}  // namespace
}  // namespace HVXClient
