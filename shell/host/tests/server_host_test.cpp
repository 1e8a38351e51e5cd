/*
 * Checks the two messenger test servers as a host meets them: what the library files export, which
 * edition's text they load, and how Host::ServerHost finds, keeps and unloads them. The free
 * helpers work on a library file directly, while the fixture registers both servers first and then
 * creates objects by class id through a host reading the same registry. References decide the
 * results: a library stays loaded while an object, a factory or a server lock of it is held, so
 * the order of the Release and FreeUnusedLibraries calls is part of each test.
 */
#include "shell/host/ServerHost.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/messages/MessageTypes.h"
#include "platform/TextCodec.h"
#include "shell/host/tests/HostFixture.h"
#include "shell/host/tests/servers/TestMessenger.h"
#include "testing/support/LoadedCode.h"
#include "testing/support/ScopedEnvironment.h"

namespace HostTest {
namespace {

// Both ids must equal the HVX_TEST_SERVER_CLSID their library is compiled with, since factories
// are asked for by class id.
const Com::CLSID kScriptClsid = *Com::ParseGuid(L"{3F2B6C1E-7A4D-4e9b-8C21-5D6E7F8A9B0C}");
const Com::CLSID kFrameworkClsid = *Com::ParseGuid(L"{A7D3E1F0-2B4C-4D5E-9F60-718293A4B5C6}");

using TestSupport::IsMapped;

// The names of the defined dynamic symbols of `library`, as `nm -D --defined-only` lists them.
std::set<std::string> ExportedNames(const std::string& library) {
  std::set<std::string> names;
  FILE* nm = ::popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  EXPECT_NE(nm, nullptr);
  if (nm == nullptr) {
    return names;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    // A line such as "0000000000001139 T DllInstall" ends in the symbol's name, so the text after
    // the last space is kept. Without a space rfind gives npos, and npos + 1 wraps to 0, which
    // keeps the whole line.
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    names.insert(text.substr(text.rfind(' ') + 1));
  }
  // popen succeeds once the shell starts, so a missing nm or an unreadable library shows only
  // here, in the exit status.
  EXPECT_EQ(::pclose(nm), 0);
  return names;
}

// The string `id` of the library at `path`, loaded straight from the file.
std::wstring LoadTextFrom(const std::string& path, const Com::CLSID& clsid, unsigned id) {
  // Declared first so that it is destroyed last: the factory and the messenger run code of this
  // library and have to be released before it goes.
  Host::ServerLibrary library(path);
  void* raw = nullptr;
  EXPECT_EQ(library.GetClassObject()(clsid, Com::IID_IClassFactory, &raw), Com::S_OK);
  auto* factory = static_cast<Com::IClassFactory*>(raw);
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, ITestMessenger::kIid, &object), Com::S_OK);
  factory->Release();
  auto* messenger = static_cast<ITestMessenger*>(object);
  wchar_t text[64];
  EXPECT_EQ(messenger->LoadText(id, text, 64), Com::S_OK);
  messenger->Release();
  // The buffer is copied into the returned string before the locals are destroyed.
  return text;
}

TEST(ServerLibraries, TheEditionIsTheOneBesideTheLibraryNotBesideTheHost) {
  TestSupport::TempFolder server;
  std::filesystem::copy_file(ScriptServer(), server.path() / "libhvxtestscript.so");
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // library is loaded. It lies beside the copied library only, which is why the next two lines
  // expect different product names.
  std::ofstream(server.path() / "quillonsvc.exe") << "service";
  // The library's own table holds "&HVX Dazozuvi" for string 101, so reading Quillon here shows
  // that the name was exchanged when the string was loaded.
  EXPECT_EQ(LoadTextFrom((server.path() / "libhvxtestscript.so").string(), kScriptClsid, 101), L"&HVX Quillon");
  EXPECT_EQ(LoadTextFrom(ScriptServer(), kScriptClsid, 101), L"&HVX Dazozuvi");
}

class ServerHostTest : public HostFixture {
 protected:
  // The approved-extensions key comes first because the script server opens it before anything
  // else and answers E_ACCESSDENIED when that fails.
  void RegisterBoth() {
    CreateApprovedKey();
    ASSERT_EQ(Shell({"register", ScriptServer()}).exitCode, 0);
    ASSERT_EQ(Shell({"register", FrameworkServer()}).exitCode, 0);
  }

  // Gives an object with one reference that the caller must release, or null when there is no
  // factory. The factory is released here so that the object alone keeps its library loaded, which
  // the unload counts rely on.
  ITestMessenger* Create(Host::ServerHost& host, const Com::CLSID& clsid) {
    Com::IClassFactory* factory = nullptr;
    EXPECT_EQ(host.GetClassFactory(clsid, &factory), Com::S_OK);
    if (factory == nullptr) {
      return nullptr;
    }
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestMessenger::kIid, &object), Com::S_OK);
    factory->Release();
    return static_cast<ITestMessenger*>(object);
  }
};

TEST(ServerLibraries, ExportOnlyTheirEntryPoints) {
  // The sets are compared whole, so an extra symbol fails as surely as a missing one. Only the
  // script server defines DllInstall.
  EXPECT_EQ(ExportedNames(ScriptServer()), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                                                  "DllRegisterServer", "DllUnregisterServer"}));
  EXPECT_EQ(ExportedNames(FrameworkServer()), (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject",
                                                                     "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_F(ServerHostTest, TwoLibrariesInOneHostExchangeMessagesEachWithItsOwnCopyOfThePipeCode) {
  RegisterBoth();
  // Set before either library opens a pipe, and declared before the host so that it outlives it.
  TestSupport::ScopedEnv pipes("HVX_PIPE_ROOT", m_temp.path().string());
  Host::ServerHost host(m_registry);
  ITestMessenger* first = Create(host, kScriptClsid);
  ITestMessenger* second = Create(host, kFrameworkClsid);
  ASSERT_TRUE(first != nullptr && second != nullptr);

  // Each library keeps its own table of message classes, and neither uses the host's.
  EXPECT_NE(first->MessageTable(), second->MessageTable());
  EXPECT_NE(first->MessageTable(), static_cast<const void*>(&MessageClassTable()));
  EXPECT_NE(second->MessageTable(), static_cast<const void*>(&MessageClassTable()));

  // The calls run on a thread of the host that ends before the libraries are let go, as a shell's worker
  // would: the pipe code keeps per-thread state, and the loader keeps a library mapped until every thread
  // that holds such state of it has ended.
  std::thread caller([&] {
    // The process id keeps the pipe names of test programs running at the same time apart.
    const std::wstring firstPipe = L"\\\\.\\pipe\\hvxtest-first-" + std::to_wstring(::getpid());
    const std::wstring secondPipe = L"\\\\.\\pipe\\hvxtest-second-" + std::to_wstring(::getpid());
    std::int32_t state = 0;
    // Serve creates the acceptor before it returns, so it has to come before Ask. WaitServed then
    // joins the answering thread.
    ASSERT_EQ(first->Serve(firstPipe.c_str()), Com::S_OK);
    EXPECT_EQ(second->Ask(firstPipe.c_str(), L"/home/a", &state), Com::S_OK);
    EXPECT_EQ(first->WaitServed(), Com::S_OK);
    // The answer is the library's number * 1000 + the length of the path: "/home/a" has 7
    // characters, so library 1 gives 1007.
    EXPECT_EQ(state, 1007) << "the first library answered the second";

    ASSERT_EQ(second->Serve(secondPipe.c_str()), Com::S_OK);
    EXPECT_EQ(first->Ask(secondPipe.c_str(), L"/x", &state), Com::S_OK);
    EXPECT_EQ(second->WaitServed(), Com::S_OK);
    // With the roles exchanged, library 2 and the two characters of "/x" give 2002.
    EXPECT_EQ(state, 2002) << "the second library answered the first";
  });
  caller.join();

  // Live objects keep their libraries loaded; once they are gone the host unloads both.
  EXPECT_EQ(host.FreeUnusedLibraries(), 2u);
  // FreeUnusedLibraries returns how many libraries are still loaded, here 2, then 1, then 0.
  // IsMapped backs each count by naming the library that stayed or went.
  EXPECT_TRUE(IsMapped(ScriptServer()));
  first->Release();
  EXPECT_EQ(host.FreeUnusedLibraries(), 1u);
  EXPECT_FALSE(IsMapped(ScriptServer()));
  EXPECT_TRUE(IsMapped(FrameworkServer()));
  second->Release();
  EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
  EXPECT_FALSE(IsMapped(FrameworkServer()));
}

TEST_F(ServerHostTest, AHeldFactoryOrAServerLockKeepsTheLibraryLoaded) {
  RegisterBoth();
  TestSupport::ScopedEnv pipes("HVX_PIPE_ROOT", m_temp.path().string());
  Host::ServerHost host(m_registry);
  Com::IClassFactory* factory = nullptr;
  ASSERT_EQ(host.GetClassFactory(kScriptClsid, &factory), Com::S_OK);
  EXPECT_EQ(host.FreeUnusedLibraries(), 1u);
  // The lock is taken before the factory is released; without it nothing would hold the library at
  // the next count.
  ASSERT_EQ(factory->LockServer(1), Com::S_OK);
  factory->Release();
  EXPECT_EQ(host.FreeUnusedLibraries(), 1u) << "a server lock keeps it";
  EXPECT_TRUE(IsMapped(ScriptServer()));

  // Unlocking goes through a factory asked for again: the library stays the one loaded.
  ASSERT_EQ(host.GetClassFactory(kScriptClsid, &factory), Com::S_OK);
  // The first factory pointer is already released, so the lock is given back through the new one.
  // After both calls neither a lock nor a reference is left.
  factory->LockServer(0);
  factory->Release();
  EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
  EXPECT_FALSE(IsMapped(ScriptServer()));
}

TEST_F(ServerHostTest, ClassesThatCannotBeServed) {
  RegisterBoth();
  Host::ServerHost host(m_registry);
  Com::IClassFactory* factory = nullptr;
  // No class key exists for this id, so the lookup ends in the registry.
  EXPECT_EQ(host.GetClassFactory(*Com::ParseGuid(L"{00000000-1111-2222-3333-444444444444}"), &factory),
            Host::REGDB_E_CLASSNOTREG);
  // A class key whose server is gone, and one whose library does not serve that class.
  ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot,
                                 L"CLSID\\{00000000-1111-2222-3333-444444444445}\\InProcServer32", L"",
                                 (m_temp.path() / "gone.so").wstring()),
            0u);
  // The key exists but names a file that this test never creates.
  EXPECT_EQ(host.GetClassFactory(*Com::ParseGuid(L"{00000000-1111-2222-3333-444444444445}"), &factory),
            Host::CO_E_DLLNOTFOUND);
  ASSERT_EQ(m_registry.SetString(Com::ShellRoot::ClassesRoot,
                                 L"CLSID\\{00000000-1111-2222-3333-444444444446}\\InProcServer32", L"",
                                 Platform::FileNameFromBytes(ScriptServer())),
            0u);
  // The path is that of a real server, but the library was built for another class id, so the
  // refusal is about the class and not the file.
  EXPECT_EQ(host.GetClassFactory(*Com::ParseGuid(L"{00000000-1111-2222-3333-444444444446}"), &factory),
            Com::CLASS_E_CLASSNOTAVAILABLE);
  // The pointer started null and has been passed to three failing calls, so none of them may have
  // left a value in it.
  EXPECT_EQ(factory, nullptr);
  // A library opened only to be asked for a class it does not serve must not stay loaded.
  EXPECT_EQ(host.FreeUnusedLibraries(), 0u);
}

}  // namespace
}  // namespace HostTest
