// The client inside a library as a shell loads it: an add command with no manager running starts the
// manager of the installation folder, and afterwards the library unloads with no thread of its own left.

#include <dlfcn.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/Text.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/RegistryValues.h"
#include "ipc/tests/TestSupport.h"
#include "shell/com/Exports.h"
#include "shell/shlext/tests/library/TestShlext.h"
#include "testing/support/Eventually.h"
#include "testing/support/LoadedCode.h"
#include "testing/support/ScopedEnvironment.h"

namespace {

using TestSupport::Eventually;
namespace fs = std::filesystem;

using TestSupport::IsMapped;
using TestSupport::ThreadCount;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShlextLibraryTest, AnAddStartsTheMissingManagerAndTheLibraryThenUnloadsWithNoThreadLeft) {
  IpcTest::ScopedPipeRoot pipes;  // no manager serves here
  TestSupport::TempFolder install;
  fs::create_symlink(fs::canonical(HVX_TEST_SHLEXT_MANAGER), install.path() / "hvxmanager");
  TestSupport::ScopedEnv record("HVX_TEST_MANAGER_RECORD", install.path().string());
  CRegistryAccessor::instance()->WriteMachineString(RegistryValues::kInstallDir,
                                                    Common::FromFileNameBytes(install.path().string()));
  const std::string library = fs::canonical(HVX_TEST_SHLEXT_LIBRARY).string();
  std::thread([] {}).join();  // a sanitizer's runtime starts a thread of its own with the first thread
  const std::size_t threadsBefore = ThreadCount();

  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  const auto getClassObject =
      reinterpret_cast<Com::DllGetClassObjectFunction>(::dlsym(handle, Com::kDllGetClassObject));
  const auto canUnloadNow = reinterpret_cast<Com::DllCanUnloadNowFunction>(::dlsym(handle, Com::kDllCanUnloadNow));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(getClassObject(kTestShlextClsid, Com::IID_IClassFactory, &raw), Com::S_OK);
  auto* factory = static_cast<Com::IClassFactory*>(raw);
  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, ITestShlext::kIid, &object), Com::S_OK);
  factory->Release();
  auto* shlext = static_cast<ITestShlext*>(object);
  EXPECT_EQ(shlext->StartAdd(L"/home/u/docs", 2), Com::S_OK);
  shlext->Release();

  ASSERT_TRUE(Eventually([&] { return fs::exists(install.path() / "commands"); }));
  EXPECT_EQ(ReadFile(install.path() / "commands"), "add /home/u/docs 2\n");
  // Unloadable once the worker has ended; the client's own threads end with the library.
  ASSERT_TRUE(Eventually([&] { return canUnloadNow() == Com::S_OK; }));
  EXPECT_EQ(::dlclose(handle), 0);
  EXPECT_FALSE(IsMapped(library));
  EXPECT_EQ(ThreadCount(), threadsBefore);

  std::ofstream(install.path() / "stop") << "stop";
  CRegistryAccessor::instance()->TryDeleteMachineValue(RegistryValues::kInstallDir);
}

}  // namespace
