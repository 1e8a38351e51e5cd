/*
 * Loads a probe library by path and calls one of its functions through a typed symbol lookup, then
 * checks that a failed load returns null and leaves the loader's message in the caller's string.
 */
#include "platform/SharedLibrary.h"

#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"

namespace {

using ProbeModulePath = std::size_t (*)(wchar_t* buffer, std::size_t size);

TEST(SharedLibrary, ALoadedLibrarysSymbolsServeItsCallerButNeverTheProgramsScope) {
  std::string error;
  std::unique_ptr<Platform::SharedLibrary> library = Platform::LoadSharedLibrary(HVX_MODULE_PROBE_PATH, error);
  ASSERT_NE(library, nullptr) << error;
  const auto modulePath = Platform::SymbolAs<ProbeModulePath>(library->Symbol("HvxProbeModulePath"));
  ASSERT_NE(modulePath, nullptr);
  wchar_t buffer[4096];
  // The result has to be below the buffer's size before the buffer is read as a terminated string
  // in the next check.
  ASSERT_LT(modulePath(buffer, std::size(buffer)), std::size(buffer));
  EXPECT_EQ(Platform::FileNameToBytes(buffer), HVX_MODULE_PROBE_PATH);
  EXPECT_EQ(library->Symbol("HvxNoSuchProbeSymbol"), nullptr);
  // Loaded with its symbols kept to itself: the program's scope does not see them.
  EXPECT_EQ(Platform::ProgramSymbol("HvxProbeModulePath"), nullptr);
  // The C library is in the program's scope.
  EXPECT_NE(Platform::ProgramSymbol("malloc"), nullptr);
}

TEST(SharedLibrary, AFileThatCannotBeLoadedGivesTheLoadersTextNamingIt) {
  const std::string missing = "/nonexistent-hvx-folder/libmissing.so";
  std::string error;
  // The path's folder does not exist, so the load fails and the message must contain the whole
  // path.
  EXPECT_EQ(Platform::LoadSharedLibrary(missing, error), nullptr);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
}

}  // namespace
