#pragma once
// The account's image-generation key: an enabled key of the group "生图", found or created once
// per login and kept for the rest of the process.
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

inline constexpr const char* kImageGroup = "生图";

// The key for this login token, from the cache when it was found for the same token; else the
// key list, the best enabled "生图" key (or a new one), and its full value. Callers wait for one
// another for the whole lookup, so two first calls create at most one key. Errors are the failing
// step's text; the cache is left as it was then.
Result<std::string> image_key(const Settings& settings, const std::string& login);

// Drops the cached key when it is this one: the service refused it (deleted or disabled on the
// website), so the next call looks the key up again, and makes a new one when none is left. A key
// cached since by another call stays.
void forget_image_key(const std::string& key);

// The index of the key to use among the listed tokens: enabled "生图" keys only, a name starting
// with "DUre-" first, then the larger integer id, a later entry on a tie. None when no candidate.
std::optional<size_t> find_image_token(const std::vector<Json>& tokens);

}  // namespace dure
