#pragma once
// The desktop's keyring as the store of remembered secrets: the Secret Service of the session bus
// (gnome-keyring, KWallet, KeePassXC...), through libsecret. A secret is filed in the default collection
// under the attributes "purpose", "server", "organization" and "member" of its name, with a label that
// says what it is; the keyring keeps it encrypted, the program keeps nothing.
//
// Without a Secret Service on the session bus (or without a session bus) nothing is kept: IsAvailable is
// false, Store and Forget fail and Lookup finds nothing. Every call may block on the bus, and a locked
// keyring may ask the person to unlock it first. Any thread.

#include <optional>
#include <string>

#include "common/SecretStore.h"

namespace UiGtk {

class KeyringSecretStore final : public Common::SecretStore {
 public:
  // The schema the secrets are filed under.
  static constexpr const char* kSchemaName = "org.orvane.HVXDazozuvi.Secret";

  bool IsAvailable() override;
  bool Store(const Common::SecretName& name, const std::wstring& secret) override;
  std::optional<std::wstring> Lookup(const Common::SecretName& name) override;
  bool Forget(const Common::SecretName& name) override;
};

}  // namespace UiGtk
