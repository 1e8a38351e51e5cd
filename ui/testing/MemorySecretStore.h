#pragma once
// A keyring for the window tests: it keeps secrets in memory, can be made unavailable, and tells what it
// holds.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/SecretStore.h"

namespace UiKitTesting {

class MemorySecretStore final : public Common::SecretStore {
 public:
  bool IsAvailable() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_available;
  }
  bool Store(const Common::SecretName& name, const std::wstring& secret) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_available) return false;
    m_secrets[name] = secret;
    return true;
  }
  std::optional<std::wstring> Lookup(const Common::SecretName& name) override {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_secrets.find(name);
    if (!m_available || found == m_secrets.end()) return std::nullopt;
    return found->second;
  }
  bool Forget(const Common::SecretName& name) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_available) return false;
    m_secrets.erase(name);
    return true;
  }

  // As a desktop whose keyring went away (false) or came back (true).
  void SetAvailable(bool available) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_available = available;
  }
  std::map<Common::SecretName, std::wstring> Secrets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_secrets;
  }

 private:
  mutable std::mutex m_lock;
  bool m_available = true;                               // guarded by m_lock
  std::map<Common::SecretName, std::wstring> m_secrets;  // guarded by m_lock
};

}  // namespace UiKitTesting
