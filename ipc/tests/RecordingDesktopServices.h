#pragma once
// A desktop for tests: records every call, answers as told, and lets a test hold a caller inside a call.
// Any thread may call it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/DesktopServices.h"

namespace IpcTest {

class RecordingDesktopServices final : public IDesktopServices {
 public:
  // One question or error box as it was asked for.
  struct Box {
    WindowHandle owner;
    std::wstring text;
    std::wstring caption;
  };

  std::wstring GetWindowTitle(WindowHandle window, size_t maxLength) override {
    std::lock_guard lock(m_mutex);
    titleReads.push_back(maxLength);
    return titles[window].substr(0, maxLength);
  }
  void SetWindowTitle(WindowHandle window, const std::wstring& title) override {
    std::lock_guard lock(m_mutex);
    titles[window] = title;
    ++titleWrites;
  }
  bool AskYesNo(WindowHandle owner, const std::wstring& text, const std::wstring& caption) override {
    std::lock_guard lock(m_mutex);
    questions.push_back({owner, text, caption});
    return answer;
  }
  void ShowErrorBox(WindowHandle owner, const std::wstring& text, const std::wstring& caption) override {
    std::function<void()> hold;
    {
      std::lock_guard lock(m_mutex);
      errorBoxes.push_back({owner, text, caption});
      hold = whileErrorBoxIsOpen;
    }
    m_changed.notify_all();
    if (hold) {
      hold();
    }
    std::lock_guard lock(m_mutex);
    ++closedErrorBoxes;
    m_changed.notify_all();
  }
  bool SetClipboardBytes(WindowHandle, const void* bytes, size_t length, unsigned format) override {
    std::lock_guard lock(m_mutex);
    clipboard.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
    clipboardFormat = format;
    return clipboardWorks;
  }
  void AllowForeground(std::uint32_t processId) override {
    std::function<void(std::uint32_t)> hook;
    {
      std::lock_guard lock(m_mutex);
      foregroundGrants.push_back(processId);
      hook = onAllowForeground;
    }
    if (hook) {
      hook(processId);
    }
  }

  std::size_t ErrorBoxCount() {
    std::lock_guard lock(m_mutex);
    return errorBoxes.size();
  }

  // Waits until `done` holds (checked under the lock), at most 20 s; false when it never did.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), done);
  }

  // Set these before the calls they concern; read the records once the calls are over (or under WaitUntil).
  std::map<WindowHandle, std::wstring> titles;
  std::vector<size_t> titleReads;
  int titleWrites = 0;
  std::vector<Box> questions;
  bool answer = false;
  std::vector<Box> errorBoxes;
  int closedErrorBoxes = 0;
  // Runs inside ShowErrorBox, on the caller's thread: the box stays "open" until it returns.
  std::function<void()> whileErrorBoxIsOpen;
  std::vector<char> clipboard;
  unsigned clipboardFormat = 0;
  bool clipboardWorks = true;
  std::vector<std::uint32_t> foregroundGrants;
  // Runs inside AllowForeground, on the caller's thread.
  std::function<void(std::uint32_t)> onAllowForeground;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

// Installs a recording desktop for the life of the object.
class ScopedRecordingDesktop {
 public:
  ScopedRecordingDesktop() : m_previous(SetDesktopServices(desktop)) {}
  ~ScopedRecordingDesktop() { SetDesktopServices(m_previous); }
  ScopedRecordingDesktop(const ScopedRecordingDesktop&) = delete;
  ScopedRecordingDesktop& operator=(const ScopedRecordingDesktop&) = delete;

  const std::shared_ptr<RecordingDesktopServices> desktop = std::make_shared<RecordingDesktopServices>();

 private:
  std::shared_ptr<IDesktopServices> m_previous;
};

}  // namespace IpcTest
