/*
 * Opens handles to processes of the caller's own user and names the account a process runs under.
 * A handle owns its pidfd and hands it on by move, so one object closes it. Both lookups read the
 * owner by process id from /proc and then probe the pidfd, because the id alone could meanwhile
 * name another process. Errors come back as Win32 codes, with errno values translated on the way.
 */
#include "platform/Account.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {

namespace {

constexpr DWORD kErrorNoneMapped = 1332;

// The effective uid of a running process, from the "Uid:" line of its status file.
bool ReadEffectiveUid(int pid, uid_t& uid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The real uid comes first and the effective one second: "Uid: 1000 0 0 0" yields 0.
      std::istringstream fields(line.substr(4));
      unsigned long real = 0;
      unsigned long effective = 0;
      if (fields >> real >> effective) {
        uid = static_cast<uid_t>(effective);
        return true;
      }
      return false;
    }
  }
  return false;
}

bool IsAlive(const ProcessHandle& process) {
  if (process.IsCurrent()) {
    return true;
  }
  // Signal 0 delivers nothing; the call only reports whether the process could be signalled. The
  // current process has no descriptor, hence the early answer above.
  return ::syscall(SYS_pidfd_send_signal, process.GetDescriptor(), 0, nullptr, 0) == 0;
}

DWORD UserNameOf(uid_t uid, std::wstring& user) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      // ERANGE means the entry did not fit, so the lookup repeats with twice the room, for example
      // 1024 and then 2048 bytes.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == EINTR) {
      continue;
    }
    if (rc != 0) {
      return Win32ErrorFromErrno(rc);
    }
    // A missing entry is no failure of the call: rc is 0 and only the null result tells.
    if (found == nullptr) {
      return kErrorNoneMapped;
    }
    user = DecodeUtf8Lenient(found->pw_name);
    return kErrorSuccess;
  }
}

}  // namespace

ProcessHandle ProcessHandle::Current() { return ProcessHandle(-1, static_cast<int>(::getpid()), true); }

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(other.m_fd), m_pid(other.m_pid), m_current(other.m_current) {
  // The source becomes a null handle, so its destructor leaves the moved descriptor open.
  other.m_fd = -1;
  other.m_pid = 0;
  other.m_current = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = other.m_fd;
    m_pid = other.m_pid;
    m_current = other.m_current;
    other.m_fd = -1;
    other.m_pid = 0;
    other.m_current = false;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

DWORD OpenProcessOfSameUser(int processId, ProcessHandle& process) {
  // Closes whatever the caller's handle held and makes every error return below leave it null.
  process = ProcessHandle();
  if (processId <= 0) {
    return kErrorInvalidParameter;
  }
  // pidfd_open gives close-on-exec descriptors by definition.
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u);
  if (fd < 0) {
    return errno == ESRCH ? kErrorInvalidParameter : Win32ErrorFromErrno(errno);
  }
  // Owns the descriptor from here on, so the early returns close it.
  ProcessHandle opened(static_cast<int>(fd), processId, false);
  uid_t owner = 0;
  // Read the owner after the pidfd exists and check the process is still the same one afterwards, so a
  // reused process id cannot pass the check.
  if (!ReadEffectiveUid(processId, owner) || !IsAlive(opened)) {
    return kErrorInvalidParameter;
  }
  if (owner != ::geteuid()) {
    return kErrorAccessDenied;
  }
  process = std::move(opened);
  return kErrorSuccess;
}

DWORD GetProcessAccountNames(const ProcessHandle& process, std::wstring& domain, std::wstring& user) {
  if (process.IsNull()) {
    return kErrorInvalidHandle;
  }
  uid_t uid = ::geteuid();
  if (!process.IsCurrent() && (!ReadEffectiveUid(process.GetProcessId(), uid) || !IsAlive(process))) {
    return kErrorInvalidParameter;
  }
  // Filled first, so that a failed lookup leaves both outputs untouched.
  std::wstring name;
  if (DWORD error = UserNameOf(uid, name); error != kErrorSuccess) {
    return error;
  }
  user = std::move(name);
  domain = GetShortHostName();
  return kErrorSuccess;
}

std::wstring GetShortHostName() {
  char buffer[256] = {};
  // The byte held back keeps a terminating NUL even if the name is cut off.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    return {};
  }
  std::string host(buffer);
  // "build7.example.org" gives "build7"; without a dot, find returns npos and the whole name
  // stays.
  return DecodeUtf8Lenient(host.substr(0, host.find('.')));
}

}  // namespace Platform
