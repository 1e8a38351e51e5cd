/*
 * Checks what flushing a file by its path returns when the file exists, when it is missing and
 * when its folder is missing too.
 */
#include "platform/FileSync.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

TEST(FlushFileToDisk, FlushesAnExistingFileAndReportsAMissingOne) {
  TestSupport::TempFolder folder;
  const std::string file = (folder.path() / "data").string();
  // The temporary stream closes at the end of this statement, so its buffer is written out before
  // the flush.
  std::ofstream(file) << "written";
  EXPECT_EQ(FlushFileToDisk(FileNameFromBytes(file)), kErrorSuccess);
  EXPECT_EQ(FlushFileToDisk(FileNameFromBytes((folder.path() / "missing").string())), kErrorFileNotFound);
  EXPECT_EQ(FlushFileToDisk(FileNameFromBytes((folder.path() / "no" / "file").string())), kErrorPathNotFound);
}

}  // namespace
}  // namespace Platform
