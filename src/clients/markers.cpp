/*
 * Decides whether a text carries traces of the helper and whether a URL points at its service.
 * has_app_marker runs the plain substring searches first, then walks the text word by word for
 * provider names, and stops at the first hit. IP and localhost origins are compared with their
 * port, other origins by text alone. The functions keep no state and depend only on their
 * arguments and constants.
 */
#include "clients/markers.h"

#include <algorithm>
#include <optional>

#include "platform/url.h"

namespace dure {

namespace {

constexpr std::string_view kFixedMarkers[] = {
    "@local/da-ravud",
    "BRASTONVIK_",
    "mcp__brastonvik_image__generate_image",
};

// Colons and slashes belong to a word so that "custom:brastonvik/glm" reaches is_provider_word in
// one piece; quotes, commas and spaces end it.
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

// A provider word: "brastonvik" or "brastonvik-..." before the first "/", after trailing colons
// and one leading "custom:" are dropped.
bool is_provider_word(std::string_view word) {
  while (!word.empty() && word.back() == ':') word.remove_suffix(1);
  constexpr std::string_view kCustom = "custom:";
  if (word.substr(0, kCustom.size()) == kCustom) word.remove_prefix(kCustom.size());
  // "custom:brastonvik-eu/glm:" becomes "brastonvik-eu" and is accepted, while "brastonvik2" is
  // not, as only a hyphen may follow the name.
  word = word.substr(0, word.find('/'));
  constexpr std::string_view kName = "brastonvik";
  if (word == kName) return true;
  return word.size() > kName.size() && word.substr(0, kName.size()) == kName &&
         word[kName.size()] == '-';
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':';
}

// An IP address or "localhost" as parse_url writes hosts: several servers share such a host and
// only the port tells them apart.
bool is_address_host(std::string_view host) {
  if (host == "localhost" || host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The port the URL reaches: the written one, else its scheme's.
int port_of(const Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" || url.scheme == "wss" ? 443 : url.scheme == "ftp" ? 21 : 80;
}

bool holds_local_origin(std::string_view text, std::string_view origin) {
  for (size_t at = text.find(origin); at != std::string_view::npos;
       at = text.find(origin, at + 1)) {
    const size_t end = at + origin.size();
    if (end == text.size() || !is_host_char(text[end])) return true;
  }
  return false;
}

}  // namespace

bool is_local_origin(std::string_view origin) {
  std::optional<Url> url = parse_url(origin);
  return url && is_address_host(url->host);
}

bool names_service_origin(std::string_view url, std::string_view api_origin) {
  std::optional<Url> service = parse_url(api_origin);
  if (!service) return false;
  if (is_address_host(service->host)) {
    std::optional<Url> other = parse_url(url);
    return other && other->host == service->host && port_of(*other) == port_of(*service);
  }
  std::string_view domain = service->host;
  constexpr std::string_view kApi = "api.";
  if (domain.starts_with(kApi)) domain.remove_prefix(kApi.size());
  // An empty domain would be found in every URL, hence the check.
  return !domain.empty() && url.find(domain) != std::string_view::npos;
}

std::string hook_address() { return "127.0.0.1:" + std::to_string(kEndpointPort) + "/hook"; }
std::string image_tool_address() { return "127.0.0.1:" + std::to_string(kEndpointPort) + "/mcp"; }

bool has_app_marker(std::string_view text, std::string_view api_origin) {
  // Searching for an empty origin would succeed in any text and mark every file as the helper's.
  if (!api_origin.empty()) {
    if (is_local_origin(api_origin) ? holds_local_origin(text, api_origin)
                                    : text.find(api_origin) != std::string_view::npos)
      return true;
  }
  if (text.find(hook_address()) != std::string_view::npos) return true;
  if (text.find(image_tool_address()) != std::string_view::npos) return true;
  for (std::string_view m : kFixedMarkers)
    if (text.find(m) != std::string_view::npos) return true;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && is_word_char(text[i])) ++i;
    // The word is the longest run of word characters, so "my-brastonvik" is tested whole and
    // refused.
    if (is_provider_word(text.substr(start, i - start))) return true;
  }
  return false;
}

bool has_app_marker(std::string_view text, const Settings& settings) {
  return has_app_marker(text, settings.api_base.anthropic());
}

}  // namespace dure
