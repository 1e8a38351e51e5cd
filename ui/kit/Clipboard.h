#pragma once
// The clipboard's text: the presenter puts it on the desktop's clipboard; without a presenter the desktop
// keeps it in memory (MemoryClipboard), which is what the tests read.

#include <mutex>
#include <optional>
#include <string>

namespace UiKit {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces what the clipboard holds by `text`; false when the clipboard cannot be had. Any thread.
  virtual bool SetText(const std::wstring& text) = 0;
  // The text on the clipboard; nothing when it holds none. Any thread.
  virtual std::optional<std::wstring> GetText() const = 0;
};

class MemoryClipboard final : public Clipboard {
 public:
  bool SetText(const std::wstring& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_text = text;
    return true;
  }
  std::optional<std::wstring> GetText() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_text;
  }

 private:
  mutable std::mutex m_lock;
  std::optional<std::wstring> m_text;  // guarded by m_lock
};

}  // namespace UiKit
