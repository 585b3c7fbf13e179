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

// Whether the origin's host is an IP address or "localhost": such an address is told apart from
// a user's own local proxy by its port too.
bool is_local_origin(std::string_view origin);
// Whether the URL names the service's API origin: for an IP or localhost origin the same host and
// port; otherwise the origin's domain (its host without "api.") anywhere in the URL.
bool names_service_origin(std::string_view url, std::string_view api_origin);

// Whether the text carries any marker. An empty origin is not looked for; an IP or localhost
// origin counts only where no further port digits or host characters follow it.
bool has_app_marker(std::string_view text, std::string_view api_origin);
bool has_app_marker(std::string_view text, const Settings& settings);

}  // namespace dure
