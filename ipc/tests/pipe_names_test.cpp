/*
 * Checks how pipe names are put together from account, host and edition, which name counts as the
 * machine's, and how a process is opened and its account read. Expected names come from the
 * system's own host name and password entry, so the tests are not tied to one machine or user.
 * Where two processes must agree, a copied probe program prints the name it works out and the test
 * compares the output. Tests that run a process under another account are skipped unless root runs
 * them.
 */
#include "ipc/PipeNames.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/ProcessAccount.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using IpcTest::Child;
using IpcTest::RunAndCapture;
using TestSupport::AsAnotherUser;
using TestSupport::TempFolder;

std::wstring ShortHostName() {
  // Zero-filled and passed one byte short, so the text stays terminated even when the host name is
  // cut off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string name(host);
  // "node7.example.org" gives "node7"; without a dot, find returns npos and substr keeps the whole
  // name.
  return Common::FromUtf8(name.substr(0, name.find('.')));
}

std::wstring UserName(uid_t uid) {
  passwd* entry = ::getpwuid(uid);
  // The entry lies in storage the next getpwuid may overwrite, so the name is converted at once. A
  // uid without an entry gives an empty name.
  return entry ? Common::FromUtf8(entry->pw_name) : L"";
}

// A copy of the probe program that any user may run.
fs::path PublicProbe(const TempFolder& temp) {
  // Another account needs search permission on the folder itself, or it could not reach the probe
  // however open the file's own mode is.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::path probe = temp.path() / "probe";
  fs::copy_file(HVX_IPC_PROBE_PATH, probe);
  fs::permissions(probe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  return probe;
}

TEST(PipeNamesTest, ManagerPipeOfUserAtDomain) {
  std::wstring account = UserName(::geteuid()) + L"@" + ShortHostName();
  {
    // The block ends this override before the server one below is made, so the two never overlap.
    ScopedQuillonEditionForTest desktop(false);
    EXPECT_EQ(GetManagerPipeName(), L"\\\\.\\pipe\\HVXManager-" + account);
  }
  ScopedQuillonEditionForTest server(true);
  EXPECT_EQ(GetManagerPipeName(), L"\\\\.\\pipe\\HVXServerManager-" + account);
}

TEST(PipeNamesTest, QuillonPipe) { EXPECT_EQ(GetQuillonPipeName(), L"\\\\.\\pipe\\HVXQuillon"); }

TEST(PipeNamesTest, OnlyTheServicePipeIsTheMachines) {
  EXPECT_TRUE(IsMachinePipeName(GetQuillonPipeName()));
  // Letter case does not matter, in the prefix or in the name.
  EXPECT_TRUE(IsMachinePipeName(L"\\\\.\\PIPE\\hvxquillon"));
  // The whole name must match: one character more, one fewer or a missing prefix is enough to
  // fail.
  for (const std::wstring name : {L"\\\\.\\pipe\\HVXQuillon2", L"\\\\.\\pipe\\HVXQuillo", L"HVXQuillon",
                                  L"\\\\.\\pipe\\HVXManager-user@host", L""}) {
    EXPECT_FALSE(IsMachinePipeName(name)) << Common::ToUtf8(name);
  }
  // The server edition's manager pipe still belongs to a user, not to the machine.
  ScopedQuillonEditionForTest server(true);
  EXPECT_FALSE(IsMachinePipeName(GetManagerPipeName()));
}

TEST(PipeNamesTest, TwoProcessesOfOneUserMeetOnOneName) {
  ScopedQuillonEditionForTest desktop(false);
  TempFolder temp;
  fs::path probe = PublicProbe(temp);
  EXPECT_EQ(RunAndCapture({probe.string(), "pipe"}), Common::ToUtf8(GetManagerPipeName()) + "\n");
}

TEST(PipeNamesTest, AnotherUserGetsAnotherName) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process as another user";
  }
  TempFolder temp;
  fs::path probe = PublicProbe(temp);
  std::string name = RunAndCapture(AsAnotherUser({probe.string(), "pipe"}));
  // 65534 is the uid the probe runs under; only the user part differs from our own desktop name,
  // as both processes share the host.
  EXPECT_EQ(name, Common::ToUtf8(L"\\\\.\\pipe\\HVXManager-" + UserName(65534) + L"@" + ShortHostName()) + "\n");
}

TEST(ProcessAccountTest, AccountOfThisAndOfAnotherProcessOfTheUser) {
  std::wstring domain;
  std::wstring user;
  GetProcessAccount(Platform::ProcessHandle::Current(), domain, user);
  EXPECT_EQ(user, UserName(::geteuid()));
  EXPECT_EQ(domain, ShortHostName());

  // exec keeps the shell's process id, so the id stays valid for the sleeping program.
  Child child({"sh", "-c", "echo ready; exec sleep 30"});
  ASSERT_EQ(child.ReadLine(), "ready");
  Platform::ProcessHandle process;
  CDebugPrivilegeImpersonation impersonation;
  ASSERT_EQ(OpenProcessWithDebugPrivilege(impersonation, 0x1F0FFF, child.pid(), false, process), 0u);
  EXPECT_EQ(process.GetProcessId(), child.pid());
  // The descriptor must not be inherited by programs started later.
  EXPECT_EQ(::fcntl(process.GetDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  std::wstring childDomain;
  std::wstring childUser;
  GetProcessAccount(process, childDomain, childUser);
  EXPECT_EQ(childUser, user);
  EXPECT_EQ(childDomain, domain);
}

TEST(ProcessAccountTest, AnotherUsersProcessIsNeverOpened) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process as another user";
  }
  Child child(AsAnotherUser({"sh", "-c", "echo ready; exec sleep 30"}));
  // The line is printed under the other account, so the process has already changed user when it
  // is opened below.
  ASSERT_EQ(child.ReadLine(), "ready");
  EnableProcessDebugPrivilege();
  EXPECT_FALSE(EnableDebugPrivilegeToken());
  CDebugPrivilegeImpersonation impersonation;
  Platform::ProcessHandle process;
  // Even root is refused, and the handle stays null.
  EXPECT_EQ(OpenProcessWithDebugPrivilege(impersonation, 0x1F0FFF, child.pid(), false, process), 5u);
  EXPECT_TRUE(process.IsNull());
  EXPECT_TRUE(impersonation.End());
}

TEST(ProcessAccountTest, MissingProcessAndNullHandle) {
  Platform::ProcessHandle process;
  CDebugPrivilegeImpersonation impersonation;
  // Process id 0 gets the same error as the ended process below.
  EXPECT_EQ(OpenProcessWithDebugPrivilege(impersonation, 0, 0, false, process), 87u);
  Child child({"true"});
  pid_t gone = child.pid();
  child.ReadAll();  // waits: the id no longer names a running process
  EXPECT_EQ(OpenProcessWithDebugPrivilege(impersonation, 0, gone, false, process), 87u);

  std::wstring domain;
  std::wstring user;
  // A null handle raises an exception instead of returning empty names.
  ExpectThrows<ExInternalError>([&] { GetProcessAccount(Platform::ProcessHandle(), domain, user); },
                                [&](const ExInternalError& e) {
                                  EXPECT_EQ(e.GetReason(), 7);
                                  EXPECT_EQ(e.GetError(), 6u);
                                });
}

}  // namespace
