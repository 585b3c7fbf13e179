#pragma once
// The official model providers a client can be switched to with a key of the user's own, in the
// order every caller walks them.
#include <string>
#include <vector>

namespace dure {

struct OfficialProvider {
  std::string id;
  std::string console;  // the page where the user makes a key
};

const std::vector<OfficialProvider>& official_providers();

// The row whose id equals `id` exactly, or null.
const OfficialProvider* find_official_provider(const std::string& id);

}  // namespace dure
