#pragma once
// A launcher for the window tests: it opens nothing, and records what it was asked to open.

#include <mutex>
#include <string>
#include <vector>

#include "ui/kit/Launcher.h"

namespace UiKitTesting {

class RecordingLauncher final : public UiKit::Launcher {
 public:
  struct Opened {
    enum class Kind { kPath, kPage };
    Kind kind = Kind::kPath;
    std::wstring target;
    friend bool operator==(const Opened&, const Opened&) = default;
  };

  DWORD OpenPath(const std::wstring& path) override { return Record({Opened::Kind::kPath, path}); }
  DWORD OpenPage(const std::wstring& url) override { return Record({Opened::Kind::kPage, url}); }

  // What every later open answers (0 by default).
  void FailWith(DWORD error) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_error = error;
  }
  std::vector<Opened> Opens() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opened;
  }

 private:
  DWORD Record(Opened opened) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_opened.push_back(std::move(opened));
    return m_error;
  }

  mutable std::mutex m_lock;
  std::vector<Opened> m_opened;  // guarded by m_lock
  DWORD m_error = 0;             // guarded by m_lock
};

}  // namespace UiKitTesting
