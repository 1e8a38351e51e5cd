/*
 * Opens a web address by way of a small redirect page on disk. OpenUrlThroughPrivatePage checks
 * the address, writes the page, starts the opener on it and then gives the path to the one
 * PageSweeper, whose thread removes pages as they fall due. The page list, the flags and the
 * thread handle are shared between callers and that thread under m_lock. DeleteHandOffPages first
 * empties the sweeper, then scans the temporary folder for files whose names fit the page pattern.
 */
#include "manager/core/BrowserHandOff.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/UrlParts.h"
#include "platform/KnownFolders.h"
#include "platform/Launch.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/ThreadName.h"

namespace {

[[noreturn]] void Fail(DWORD error) { throw ExSystemErrorMisc(LoadAppString(kStrErrorGettingSystemPath), error); }

// Works in one pass over the input, so the ampersands it inserts are not escaped a second time.
// Quotes are replaced too because BuildRedirectPage puts the result inside quoted attributes,
// which a bare quote would end early.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

constexpr char kPagePrefix[] = "page-";
constexpr char kPageSuffix[] = ".html";
// Each sizeof counts the closing NUL, hence the two subtractions: 5 + 6 + 5 = 16 characters, as in
// page-a1B2c3.html.
constexpr std::size_t kPageNameLength = sizeof kPagePrefix - 1 + 6 + sizeof kPageSuffix - 1;

// Writes the whole text to a new file of its own (0600, a name no one else could have chosen first).
std::string WritePrivatePage(const std::string& folder, const std::string& text) {
  std::string path;
  if (const DWORD error = Platform::CreatePrivateFile(folder, kPagePrefix, kPageSuffix, text, path);
      error != Platform::kErrorSuccess) {
    Fail(error);
  }
  return path;
}

// Takes the error code form of remove because it also runs in a destructor and on the sweeper
// thread, where an escaping exception would end the program.
void RemovePage(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool IsPageName(const std::string& name) {
  return name.size() == kPageNameLength && name.starts_with(kPagePrefix) && name.ends_with(kPageSuffix);
}

// Deletes each launched page when its time is up, on a thread that runs while pages wait.
class PageSweeper {
 public:
  ~PageSweeper() { DeleteAll(); }

  void SetLifetime(std::chrono::milliseconds lifetime) {
    std::lock_guard lock(m_lock);
    m_lifetime = lifetime;
  }

  void Add(const std::string& page) {
    std::lock_guard lock(m_lock);
    m_pages.push_back({std::chrono::steady_clock::now() + m_lifetime, page});
    if (!m_running) {
      if (m_thread.joinable()) {
        // Joining with m_lock held cannot deadlock: Sweep clears m_running as its last step under
        // the lock, so a caller that sees false here knows the thread needs the lock no more.
        m_thread.join();  // it has ended: m_running went false at its end
      }
      m_running = true;
      m_thread = std::thread([this] { Sweep(); });
    }
    m_changed.notify_all();
  }

  // Ends the sweeping and deletes every page launched so far.
  void DeleteAll() {
    std::unique_lock lock(m_lock);
    m_stopping = true;
    m_changed.notify_all();
    std::thread thread = std::move(m_thread);
    // Sweep must take m_lock again to leave its wait, so joining with the lock held would block
    // both threads for good.
    lock.unlock();
    if (thread.joinable()) {
      thread.join();
    }
    lock.lock();
    for (const Page& page : m_pages) {
      RemovePage(page.path);
    }
    m_pages.clear();
    // Cleared so that a later Add can start a new thread whose loop does not end at once.
    m_stopping = false;
  }

 private:
  struct Page {
    std::chrono::steady_clock::time_point due;
    std::string path;
  };

  void Sweep() {
    Platform::SetCurrentThreadName("handoff-sweeper");
    std::unique_lock lock(m_lock);
    while (!m_stopping && !m_pages.empty()) {
      // Pages are added in the order they are due (one lifetime for all).
      const auto due = m_pages.front().due;
      // True means a stop was asked for; false means the front page's time has come. The
      // notification from Add only makes the predicate run again, and the wait goes on.
      if (m_changed.wait_until(lock, due, [this] { return m_stopping; })) {
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      while (!m_pages.empty() && m_pages.front().due <= now) {
        RemovePage(m_pages.front().path);
        m_pages.pop_front();
      }
    }
    m_running = false;
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock.
  std::chrono::milliseconds m_lifetime = kHandOffPageLifetime;
  std::deque<Page> m_pages;  // by due time
  bool m_running = false;
  bool m_stopping = false;
  std::thread m_thread;
};

// Built at first use and destroyed at normal process exit, when its destructor joins the thread
// and deletes the pages still waiting.
PageSweeper& Sweeper() {
  static PageSweeper sweeper;
  return sweeper;
}

}  // namespace

void SetHandOffPageLifetime(std::chrono::milliseconds lifetime) { Sweeper().SetLifetime(lifetime); }

void DeleteHandOffPages() {
  Sweeper().DeleteAll();
  std::error_code error;
  const std::filesystem::path folder(Platform::FileNameToBytes(GetTempFolder()));
  // A folder that cannot be opened leaves error set and the loop does not run. A failed check or
  // removal inside the body does not end the scan, because a successful increment clears error
  // before the condition is tested again.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // symlink_status looks at the entry itself, so a symbolic link with a fitting name is left
    // alone.
    if (IsPageName(it->path().filename().string()) &&
        it->symlink_status(error).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(it->path(), error);
    }
  }
}

std::string BuildRedirectPage(const std::string& url) {
  const std::string address = EscapeHtml(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url=" +
         address + "\">\n</head><body><a href=\"" + address + "\">" + address + "</a></body></html>\n";
}

void CheckWebPageAddress(const std::wstring& url) {
  const std::optional<std::string> scheme = GetUrlPart(Common::ToUtf8(url), UrlPart::Scheme);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    Fail(Platform::kErrorInvalidParameter);
  }
}

std::wstring OpenUrlThroughPrivatePage(const std::wstring& url) {
  CheckWebPageAddress(url);
  const std::string text = Common::ToUtf8(url);
  const std::wstring folder = GetTempFolder();
  if (const DWORD error = Platform::CreatePrivateFolder(folder); error != Platform::kErrorSuccess) {
    Fail(error);
  }
  const std::string page = WritePrivatePage(Common::ToUtf8(folder), BuildRedirectPage(text));
  if (const DWORD error = Platform::StartProgram("xdg-open", {page}); error != Platform::kErrorSuccess) {
    // The sweeper has not been given this page yet, so it has to be removed here.
    RemovePage(page);
    Fail(error);
  }
  // Added after the launch, because Add counts the page's lifetime from the moment it is called.
  Sweeper().Add(page);
  return Common::FromUtf8(page);
}
