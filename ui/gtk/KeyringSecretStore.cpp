/*
 * Files, finds and removes secrets through libsecret's blocking calls. Each operation turns the
 * secret's name into the same four attributes, which together with the schema pick out the item,
 * so a change to either loses sight of items already stored. Errors end in Succeeded, which
 * reduces them to a bool; the class itself keeps no state between calls.
 */
#include "ui/gtk/KeyringSecretStore.h"

#include <libsecret/secret.h>

#include <memory>

#include "common/Text.h"
#include "platform/Terminal.h"

namespace UiGtk {

namespace {

const SecretSchema* Schema() {
  // Static, so the pointer handed out stays valid for the life of the process. The entry with a
  // null name ends the attribute list.
  static const SecretSchema schema = {KeyringSecretStore::kSchemaName,
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"organization", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"member", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The name's parts as the schema's attributes; the table owns its copies.
Attributes ToAttributes(const Common::SecretName& name) {
  // The table frees both keys and values with g_free, so whatever is inserted must be a heap copy;
  // a bare literal as key would be freed too.
  Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  const auto add = [&](const char* key, const std::wstring& value) {
    g_hash_table_insert(attributes.get(), g_strdup(key), g_strdup(Common::ToUtf8(value).c_str()));
  };
  add("purpose", name.purpose);
  add("server", name.server);
  add("organization", name.organization);
  add("member", name.user);
  return attributes;
}

// Whoever asked learns only that the keyring could not help; the error's text may name the secret.
bool Succeeded(GError* error) {
  // Takes over the error and frees it, so the caller must not touch it afterwards or pass it
  // twice.
  if (error == nullptr) {
    return true;
  }
  g_error_free(error);
  return false;
}

}  // namespace

bool KeyringSecretStore::IsAvailable() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service != nullptr) {
    g_object_unref(service);
  }
  return Succeeded(error) && service != nullptr;
}

bool KeyringSecretStore::Store(const Common::SecretName& name, const std::wstring& secret) {
  const Attributes attributes = ToAttributes(name);
  const std::string label = Common::ToUtf8(L"HVX Dazozuvi " + name.purpose + L": " + name.user + L"." +
                                           name.organization + L" at " + name.server);
  std::string value = Common::ToUtf8(secret);
  GError* error = nullptr;
  // libsecret replaces an item in the collection that has the same attributes, so storing again
  // under one name updates the secret and adds no second one.
  const gboolean stored = secret_password_storev_sync(Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.c_str(), nullptr, &error);
  // Wiped before the result is looked at, so the UTF-8 copy is cleared whether or not the keyring
  // took it.
  Platform::WipeSecret(value);
  // Succeeded comes first in the condition: with the operands swapped, a failed store would skip
  // it and leak the error.
  return Succeeded(error) && stored;
}

std::optional<std::wstring> KeyringSecretStore::Lookup(const Common::SecretName& name) {
  const Attributes attributes = ToAttributes(name);
  GError* error = nullptr;
  gchar* found = secret_password_lookupv_sync(Schema(), attributes.get(), nullptr, &error);
  // A null result without an error means that no item matched; the caller gets the same empty
  // answer for that as for a failure.
  if (!Succeeded(error) || found == nullptr) {
    if (found != nullptr) {
      secret_password_free(found);
    }
    return std::nullopt;
  }
  std::wstring secret = Common::FromUtf8(found);
  secret_password_free(found);  // wipes it
  return secret;
}

bool KeyringSecretStore::Forget(const Common::SecretName& name) {
  const Attributes attributes = ToAttributes(name);
  GError* error = nullptr;
  // The returned flag tells whether something was removed and is left unread: forgetting a name
  // that was never stored counts as success, and only an error makes it fail.
  secret_password_clearv_sync(Schema(), attributes.get(), nullptr, &error);
  return Succeeded(error);
}

}  // namespace UiGtk
