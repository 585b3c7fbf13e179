/*
 * Keeps text secrets in the desktop keyring through libsecret's blocking calls, which talk to the
 * Secret Service over the session bus. Each call builds a schema from the caller's kind and picks
 * the item by one attribute value, so saving, loading and erasing reach the same item only when
 * given the same kind and value. A failed save hands back an error text, while the other functions
 * reduce a failure to false, no value or silence.
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/gio_text.h"

namespace dure {

namespace {

// libsecret reads the schema during each call only, so one made per call is enough.
SecretSchema schema_of(const KeyringItemKind& kind) {
  SecretSchema schema{};
  // The schema borrows its text from kind, which must therefore outlive it.
  schema.name = kind.schema.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kind.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The null name ends the attribute list.
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

std::string take_error(GError*& err) { return take_gio_error(err, "系统钥匙环用不了"); }

}  // namespace

bool keyring_answers() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) {
    take_error(err);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  bool ok = false;
  if (collection) {
    ok = !secret_collection_get_locked(collection);
    g_object_unref(collection);
  }
  // The collection can be null without an error, when none has the default alias, so err is
  // checked on its own.
  if (err) take_error(err);
  g_object_unref(service);
  return ok;
}

std::optional<std::string> keyring_load(const KeyringItemKind& kind, const std::string& value) {
  const SecretSchema schema = schema_of(kind);
  GError* err = nullptr;
  gchar* secret = secret_password_lookup_sync(&schema, nullptr, &err, kind.attribute.c_str(),
                                              value.c_str(), nullptr);
  if (err) take_error(err);
  // An item that does not exist gives null with no error, so both cases end here.
  if (!secret) return std::nullopt;
  std::string out = secret;
  secret_password_free(secret);
  return out;
}

Status keyring_save(const KeyringItemKind& kind, const std::string& value,
                    const std::string& secret) {
  const SecretSchema schema = schema_of(kind);
  GError* err = nullptr;
  bool ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, kind.label.c_str(),
                                       secret.c_str(), nullptr, &err, kind.attribute.c_str(),
                                       value.c_str(), nullptr);
  if (!ok || err) return Status::fail(take_error(err));
  return {};
}

void keyring_erase(const KeyringItemKind& kind, const std::string& value) {
  const SecretSchema schema = schema_of(kind);
  GError* err = nullptr;
  secret_password_clear_sync(&schema, nullptr, &err, kind.attribute.c_str(), value.c_str(),
                             nullptr);
  if (err) take_error(err);
}

}  // namespace dure
