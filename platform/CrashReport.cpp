#include "platform/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "platform/Clock.h"
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr std::size_t kMinAltStackSize = 256 * 1024;

// ---- crash folder -------------------------------------------------------------------------------------
// The handler reads the folder without a lock: each folder ever set stays alive, and the current one is
// published through an atomic pointer.

std::mutex& FolderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::atomic<const char*> g_crashFolder{nullptr};

// ---- async-signal-safe text ---------------------------------------------------------------------------

class TextBuffer {
 public:
  void Append(const char* text) { Append(text, std::strlen(text)); }
  void Append(const char* text, std::size_t length) {
    const std::size_t n = std::min(length, sizeof m_text - 1 - m_length);
    std::memcpy(m_text + m_length, text, n);
    m_length += n;
    m_text[m_length] = '\0';
  }
  void AppendNumber(long long value) {
    char digits[24];
    int count = 0;
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) {
      Append("-", 1);
    }
    while (count > 0) {
      Append(&digits[--count], 1);
    }
  }
  const char* Text() const { return m_text; }
  std::size_t Length() const { return m_length; }
  void Clear() {
    m_length = 0;
    m_text[0] = '\0';
  }

 private:
  char m_text[4352] = {};
  std::size_t m_length = 0;
};

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// ---- the report file ----------------------------------------------------------------------------------

// The crash file, opened for appending; when it cannot be opened, each write tries again and otherwise
// goes to standard output.
class ReportFile {
 public:
  explicit ReportFile(const char* folder) {
    if (folder == nullptr || folder[0] == '\0') {
      return;
    }
    m_path.Append(folder);
    m_path.Append("/crash_call_stack_");
    AppendUtcStamp(m_path);
    m_hasPath = true;
    Open();
  }
  ~ReportFile() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // The descriptor to write the next piece to.
  int Fd() {
    if (m_fd < 0) {
      Open();
    }
    return m_fd >= 0 ? m_fd : STDOUT_FILENO;
  }
  void Write(const TextBuffer& text) { WriteAll(Fd(), text.Text(), text.Length()); }

 private:
  void Open() {
    if (!m_hasPath) {
      return;
    }
    do {
      m_fd = ::open(m_path.Text(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (m_fd < 0 && errno == EINTR);
  }

  // "%d.%d.%d_%d.%d.%d": day, month, year, hour, minute, second of the current UTC time.
  static void AppendUtcStamp(TextBuffer& text) {
    using namespace std::chrono;
    const std::uint64_t ticks = CurrentClock().SystemTimeTicks();
    const std::uint64_t seconds = ticks / kFileTimeTicksPerSecond;
    const sys_days day = sys_days{year{1601} / January / 1} + days(static_cast<long>(seconds / 86400));
    const year_month_day date(day);
    const std::uint64_t secondOfDay = seconds % 86400;
    text.AppendNumber(static_cast<unsigned>(date.day()));
    text.Append(".");
    text.AppendNumber(static_cast<unsigned>(date.month()));
    text.Append(".");
    text.AppendNumber(static_cast<int>(date.year()));
    text.Append("_");
    text.AppendNumber(static_cast<long long>(secondOfDay / 3600));
    text.Append(".");
    text.AppendNumber(static_cast<long long>(secondOfDay / 60 % 60));
    text.Append(".");
    text.AppendNumber(static_cast<long long>(secondOfDay % 60));
  }

  TextBuffer m_path;
  bool m_hasPath = false;
  int m_fd = -1;
};

// Copies the executable mappings (the loaded modules) of /proc/self/maps line by line.
void WriteModules(ReportFile& file, TextBuffer& line) {
  int maps;
  do {
    maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  } while (maps < 0 && errno == EINTR);
  if (maps < 0) {
    return;
  }
  // A line is "start-end perms offset dev inode path"; the perms field follows the first blank.
  auto flushLine = [&] {
    const char* blank = static_cast<const char*>(std::memchr(line.Text(), ' ', line.Length()));
    if (blank != nullptr && blank + 3 < line.Text() + line.Length() && blank[3] == 'x') {
      file.Write(line);
    }
    line.Clear();
  };
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(maps, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t i = 0; i < got; ++i) {
      line.Append(&chunk[i], 1);
      if (chunk[i] == '\n') {
        flushLine();
      }
    }
  }
  if (line.Length() > 0) {
    line.Append("\n");
    flushLine();
  }
  ::close(maps);
}

// ---- one writer at a time -----------------------------------------------------------------------------
// A spin on an atomic owner instead of a mutex: locking a mutex is not async-signal-safe, and a thread
// that faults while writing must not wait for itself.

std::atomic<pid_t> g_writer{0};

// The writer's buffers; only the thread that owns g_writer uses them.
TextBuffer g_text;
TextBuffer g_line;
void* g_frames[kMaxFrames];

bool AcquireWriter() {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  while (!g_writer.compare_exchange_weak(expected, self)) {
    if (expected == self) {
      return false;
    }
    expected = 0;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void ReleaseWriter() { g_writer.store(0); }

// Called by the owner of g_writer only.
void WriteReport(int signalNumber) {
  ReportFile file(g_crashFolder.load());

  g_text.Clear();
  if (signalNumber != 0) {
    g_text.Append("Crash: ");
    g_text.Append(SignalName(signalNumber));
    g_text.Append(" (");
    g_text.AppendNumber(signalNumber);
    g_text.Append(")");
  } else {
    g_text.Append("Call stack");
  }
  g_text.Append(" in thread ");
  g_text.AppendNumber(::gettid());
  char threadName[17] = {};
  if (::prctl(PR_GET_NAME, threadName, 0, 0, 0) == 0) {
    g_text.Append(" \"");
    g_text.Append(threadName);
    g_text.Append("\"");
  }
  g_text.Append("\nFrames:\n");
  file.Write(g_text);

  const int frames = ::backtrace(g_frames, kMaxFrames);
  ::backtrace_symbols_fd(g_frames, frames, file.Fd());

  g_text.Clear();
  g_text.Append("Modules:\n");
  file.Write(g_text);
  g_line.Clear();
  WriteModules(file, g_line);

  g_text.Clear();
  g_text.Append("\n");
  file.Write(g_text);
}

// ---- alternate signal stack per thread ----------------------------------------------------------------

class AltStack final {
 public:
  AltStack() {
    const long systemMinimum = ::sysconf(_SC_SIGSTKSZ);
    m_size = std::max<std::size_t>(kMinAltStackSize, systemMinimum > 0 ? static_cast<std::size_t>(systemMinimum) : 0);
    m_memory = std::make_unique<char[]>(m_size);
    stack_t stack{};
    stack.ss_sp = m_memory.get();
    stack.ss_size = m_size;
    m_installed = ::sigaltstack(&stack, &m_previous) == 0;
  }
  // Gives the thread its previous stack back (the sanitizers keep one of their own) before the memory goes.
  ~AltStack() {
    if (!m_installed) {
      return;
    }
    stack_t previous = m_previous;
    if (previous.ss_flags & SS_DISABLE) {
      previous = stack_t{};
      previous.ss_flags = SS_DISABLE;
    } else {
      previous.ss_flags = 0;
    }
    ::sigaltstack(&previous, nullptr);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  std::unique_ptr<char[]> m_memory;
  std::size_t m_size = 0;
  stack_t m_previous{};
  bool m_installed = false;
};

}  // namespace

DWORD SetCrashFolder(const std::string& folder) {
  // Reports show paths and the memory map of the process: the folder is the user's alone.
  const DWORD error = folder.empty() ? kErrorSuccess : CreateOwnerOnlyFolder(FileNameFromBytes(folder));
  std::lock_guard<std::mutex> lock(FolderMutex());
  static std::list<std::string>* folders = new std::list<std::string>;
  folders->push_back(error == kErrorSuccess ? folder : std::string());
  g_crashFolder.store(folders->back().c_str());
  return error;
}

void InstallCrashHandlerOnThisThread(CrashSignalHandler handler) {
  // backtrace loads the unwinder on its first call, which must not happen inside a signal handler.
  static const bool unwinderLoaded = [] {
    void* frame[1];
    return ::backtrace(frame, 1) >= 0;
  }();
  (void)unwinderLoaded;

  thread_local AltStack altStack;

  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kCrashSignals) {
    ::sigaction(signalNumber, &action, nullptr);
  }
}

void WriteCallStackReport(int signalNumber) {
  const int savedErrno = errno;
  if (AcquireWriter()) {
    WriteReport(signalNumber);
    // After a crash report the process ends: keeping the writer makes other threads that fault meanwhile
    // wait for that end instead of starting reports that would be cut off.
    if (signalNumber == 0) {
      ReleaseWriter();
    }
  }
  errno = savedErrno;
}

void EndProcessAfterCrash(int exitCode) { ::_exit(exitCode); }

}  // namespace Platform
