#pragma once
// Which window may call what. Every call from a page goes through check_call before anything
// runs: the page must come from the app's own origin; a helper command is open to every app
// window; a built-in operation ("<group>|<operation>") only to the windows its grants name.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dure {

struct Grant {
  std::string name;
  std::string origin;                        // the origin the calling page must have
  std::vector<std::string> window_patterns;  // shell glob patterns over window labels
};

// The built-in operations each grant allows (95 entries: 92 for both grants, 3 for "main" alone).
const std::map<std::string, std::vector<const Grant*>>& grant_table();

// Built-in operations known to the shell but granted to no window (the services registered at
// start, and the window operations that only the core uses).
const std::vector<std::string>& refused_operations();

struct CallCheck {
  enum class Outcome { HelperCommand, BuiltIn, Refused, NotFound };
  Outcome outcome;
  std::string error;  // for Refused and NotFound: the text the page's call fails with
  bool allowed() const { return outcome == Outcome::HelperCommand || outcome == Outcome::BuiltIn; }
};

// origin: the calling page's current origin ("dure://app"); window: the calling window's label.
CallCheck check_call(std::string_view origin, std::string_view window, std::string_view name);

std::string not_allowed_text(std::string_view name);

}  // namespace dure
