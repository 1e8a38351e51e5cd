// The keyring as the store of remembered secrets: gnome-keyring on a private session bus keeps what is
// stored under exactly its name (read back through the Secret Service API), replaces and forgets it; a
// session bus without a Secret Service keeps nothing and says so.

#include "ui/gtk/KeyringSecretStore.h"

#include <libsecret/secret.h>

#include "common/Text.h"
#include "ui/gtk/tests/KeyringSession.h"

namespace GtkTests {
namespace {

const Common::SecretName kAnn{L"login", L"https://quorlane.test/", L"acme", L"ann"};

// The secret filed under the schema's name with these attributes, asked of the Secret Service directly.
std::optional<std::string> LookUpDirectly(const std::map<std::string, std::string>& attributes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("xdg:schema"),
                      const_cast<char*>(UiGtk::KeyringSecretStore::kSchemaName));
  for (const auto& [key, value] : attributes) {
    g_hash_table_insert(table, const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
  }
  GError* error = nullptr;
  // No schema: the attributes above are all that is matched, as another program of the desktop would.
  gchar* found = secret_password_lookupv_sync(nullptr, table, nullptr, &error);
  g_hash_table_unref(table);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  std::string secret = found;
  secret_password_free(found);
  return secret;
}

TEST(KeyringSecretStoreTest, TheKeyringKeepsASecretUnderItsWholeNameAndReplacesAndForgetsIt) {
  KeyringSession session(true);
  UiGtk::KeyringSecretStore store;
  ASSERT_TRUE(store.IsAvailable());
  const std::wstring secret = L"pä$$ wörd\\\"'-1";
  ASSERT_TRUE(store.Store(kAnn, secret));
  EXPECT_EQ(store.Lookup(kAnn), secret);
  EXPECT_EQ(
      LookUpDirectly(
          {{"purpose", "login"}, {"server", "https://quorlane.test/"}, {"organization", "acme"}, {"member", "ann"}}),
      Common::ToUtf8(secret));

  // Each part of the name counts.
  const Common::SecretName others[] = {
      {L"proxy", kAnn.server, kAnn.organization, kAnn.user},
      {kAnn.purpose, L"https://other.test/", kAnn.organization, kAnn.user},
      {kAnn.purpose, kAnn.server, L"beta", kAnn.user},
      {kAnn.purpose, kAnn.server, kAnn.organization, L"bob"},
  };
  for (const Common::SecretName& other : others) {
    EXPECT_EQ(store.Lookup(other), std::nullopt) << Common::ToUtf8(other.purpose + other.server + other.user);
  }

  ASSERT_TRUE(store.Store(kAnn, L"second"));
  EXPECT_EQ(store.Lookup(kAnn), L"second");
  ASSERT_TRUE(store.Store(others[3], L"bobs"));
  EXPECT_TRUE(store.Forget(kAnn));
  EXPECT_EQ(store.Lookup(kAnn), std::nullopt);
  EXPECT_EQ(store.Lookup(others[3]), L"bobs");
  // Forgetting what is not there is no failure.
  EXPECT_TRUE(store.Forget(kAnn));
}

TEST(KeyringSecretStoreTest, WithoutASecretServiceNothingIsKept) {
  KeyringSession session(false);
  UiGtk::KeyringSecretStore store;
  EXPECT_FALSE(store.IsAvailable());
  EXPECT_FALSE(store.Store(kAnn, L"pw"));
  EXPECT_EQ(store.Lookup(kAnn), std::nullopt);
  EXPECT_FALSE(store.Forget(kAnn));
}

}  // namespace
}  // namespace GtkTests
