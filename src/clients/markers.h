#pragma once
// Ownership markers: whether a configuration text of another program carries something only the
// helper writes (its API origin, its local endpoint addresses, its package, variable and provider
// names). Backup pruning, restores and the repair pass all decide with this one test.
#include <string>
#include <string_view>

#include "platform/settings.h"

namespace dure {

// The hook and image-tool addresses of the local endpoint, without a scheme.
std::string hook_address();        // "127.0.0.1:41837/hook"
std::string image_tool_address();  // "127.0.0.1:41837/mcp"

// The service's API origin: the API base with its trailing "/v1" removed.
std::string api_origin_of(std::string_view api_base);
std::string api_origin_of(const Settings& settings);

// Whether the text carries any marker. An empty origin is not looked for.
bool has_app_marker(std::string_view text, std::string_view api_origin);
bool has_app_marker(std::string_view text, const Settings& settings);

}  // namespace dure
