#pragma once
// The desktop keyring (the Secret Service, through libsecret): text secrets kept under one
// schema, each found again by the value of one attribute.
#include <optional>
#include <string>

#include "platform/result.h"

namespace dure {

// One kind of item: the schema's name, the attribute that tells items apart, and the label the
// keyring shows for them.
struct KeyringItemKind {
  std::string schema;
  std::string attribute;
  std::string label;
};

// Whether a keyring answers: the session bus is there and the default collection is unlocked (a
// locked one would need a prompt the helper cannot show from a background task).
bool keyring_answers();

// The secret of the item whose attribute has this value, or none (also on any keyring error).
std::optional<std::string> keyring_load(const KeyringItemKind& kind, const std::string& value);
// Stores the secret in the default collection, replacing the item's earlier one.
Status keyring_save(const KeyringItemKind& kind, const std::string& value,
                    const std::string& secret);
// Removes the item; errors are ignored.
void keyring_erase(const KeyringItemKind& kind, const std::string& value);

}  // namespace dure
