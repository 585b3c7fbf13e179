#pragma once
// Which page may call what. Every call from a page is checked before anything runs: the page must
// come from the app's own origin; a helper command is open to every window of the app's own
// pages; a built-in operation ("<group>|<operation>") only to the windows its grants name. The
// tables are the app's data, handed to the shell; the check is the bridge's own.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dure {

// The scheme and origin of the app's own pages, and the address of one of them.
inline constexpr const char* kAppScheme = "dure";
inline constexpr const char* kAppOrigin = "dure://app";
std::string app_page_url(const std::string& page);

struct Grant {
  std::string name;
  std::string origin;                        // the origin the calling page must have
  std::vector<std::string> window_patterns;  // shell glob patterns over window labels
};

struct PageAccess {
  // Built-in operation -> the grants that allow it (the grants outlive the access).
  std::map<std::string, std::vector<const Grant*>> granted;
  // Built-in operations the shell knows but grants to no window.
  std::vector<std::string> refused;
  // Whether a name is one of the helper's commands; none: no name is.
  std::function<bool(std::string_view name)> is_command;
};

struct CallCheck {
  enum class Outcome { HelperCommand, BuiltIn, Refused, NotFound };
  Outcome outcome;
  std::string error;  // for Refused and NotFound: the text the page's call fails with
  bool allowed() const { return outcome == Outcome::HelperCommand || outcome == Outcome::BuiltIn; }
};

// origin: the calling page's current origin ("dure://app"); window: the calling window's label.
CallCheck check_call(const PageAccess& access, std::string_view origin, std::string_view window,
                     std::string_view name);

// "Command <name> not allowed by ACL"
std::string not_allowed_text(std::string_view name);
// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace dure
