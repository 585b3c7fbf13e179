#include "clients/markers.h"


namespace dure {

namespace {

constexpr std::string_view kFixedMarkers[] = {
    "@local/da-ravud",
    "BRASTONVIK_",
    "mcp__brastonvik_image__generate_image",
};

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
  word = word.substr(0, word.find('/'));
  constexpr std::string_view kName = "brastonvik";
  if (word == kName) return true;
  return word.size() > kName.size() && word.substr(0, kName.size()) == kName &&
         word[kName.size()] == '-';
}

}  // namespace

std::string hook_address() { return "127.0.0.1:" + std::to_string(kEndpointPort) + "/hook"; }
std::string image_tool_address() { return "127.0.0.1:" + std::to_string(kEndpointPort) + "/mcp"; }

std::string api_origin_of(std::string_view api_base) {
  constexpr std::string_view kV1 = "/v1";
  if (api_base.size() >= kV1.size() && api_base.substr(api_base.size() - kV1.size()) == kV1)
    api_base.remove_suffix(kV1.size());
  return std::string(api_base);
}

std::string api_origin_of(const Settings& settings) { return api_origin_of(settings.api_base); }

bool has_app_marker(std::string_view text, std::string_view api_origin) {
  if (!api_origin.empty() && text.find(api_origin) != std::string_view::npos) return true;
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
    if (is_provider_word(text.substr(start, i - start))) return true;
  }
  return false;
}

bool has_app_marker(std::string_view text, const Settings& settings) {
  return has_app_marker(text, api_origin_of(settings));
}

}  // namespace dure
