#pragma once
// Secrets the user asked the program to remember (a login password, a proxy password). The desktop's
// keyring keeps them (the presenter's side gives that store, ui/gtk/KeyringSecretStore.h); the registry and
// files keep only the names that find them again. Without a keyring nothing is remembered: NoSecretStore.

#include <optional>
#include <string>

namespace Common {

// What a secret is filed under: what it is for ("login", "proxy") and the account it opens.
struct SecretName {
  std::wstring purpose;
  std::wstring server;
  std::wstring organization;
  std::wstring user;
  friend bool operator==(const SecretName&, const SecretName&) = default;
  friend auto operator<=>(const SecretName&, const SecretName&) = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether secrets can be kept at all now. Any thread.
  virtual bool IsAvailable() = 0;
  // Keeps `secret` under `name`, replacing what was kept there; false when it could not be kept. Any thread.
  virtual bool Store(const SecretName& name, const std::wstring& secret) = 0;
  // The secret kept under `name`; nothing when none is or the store cannot be reached. Any thread.
  virtual std::optional<std::wstring> Lookup(const SecretName& name) = 0;
  // Forgets the secret under `name`; true also when none was kept, false when the store cannot be reached.
  virtual bool Forget(const SecretName& name) = 0;
};

// The store of a desktop without a keyring: it keeps nothing.
class NoSecretStore final : public SecretStore {
 public:
  bool IsAvailable() override { return false; }
  bool Store(const SecretName&, const std::wstring&) override { return false; }
  std::optional<std::wstring> Lookup(const SecretName&) override { return std::nullopt; }
  bool Forget(const SecretName&) override { return false; }
};

}  // namespace Common
