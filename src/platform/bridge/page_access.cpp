/*
 * Decides whether one call from a page may run. The origin is tested first, then the name is
 * looked up among helper commands, granted operations and refused operations, in that order; the
 * first hit settles the outcome.
 */
#include "platform/bridge/page_access.h"

#include <fnmatch.h>

#include <algorithm>

namespace dure {

namespace {

bool matches(const Grant& g, std::string_view origin, std::string_view window) {
  if (origin != g.origin) return false;
  std::string label(window);
  // One fitting pattern is enough, and a grant without patterns fits no window. With flags 0 a *
  // also spans slashes: note-* fits both note-3 and note-a/b.
  return std::any_of(g.window_patterns.begin(), g.window_patterns.end(),
                     [&](const auto& p) { return fnmatch(p.c_str(), label.c_str(), 0) == 0; });
}

}  // namespace

std::string app_page_url(const std::string& page) {
  return std::string(kAppOrigin) + (page.starts_with("/") ? "" : "/") + page;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

CallCheck check_call(const PageAccess& access, std::string_view origin, std::string_view window,
                     std::string_view name) {
  using O = CallCheck::Outcome;
  // A page from anywhere else can call nothing, whatever it names.
  if (origin != kAppOrigin) return {O::Refused, not_allowed_text(name)};
  if (access.is_command && access.is_command(name)) return {O::HelperCommand, {}};
  if (auto it = access.granted.find(std::string(name)); it != access.granted.end()) {
    // Grants add up, so one that fits is enough; when none fits, the call ends as refused, not as
    // unknown.
    for (const Grant* g : it->second)
      if (matches(*g, origin, window)) return {O::BuiltIn, {}};
    return {O::Refused, not_allowed_text(name)};
  }
  if (std::find(access.refused.begin(), access.refused.end(), name) != access.refused.end())
    return {O::Refused, not_allowed_text(name)};
  return {O::NotFound, command_not_found_text(name)};
}

}  // namespace dure
