#pragma once
// Which window may call what: the app's grant tables, which the page bridge
// (platform/bridge/page_access.h) checks every call from a page against. A helper command is open
// to every window of the app's own pages; a built-in operation ("<group>|<operation>") only to
// the windows its grants name.
#include <map>
#include <string>
#include <vector>

#include "platform/bridge/page_access.h"

namespace dure {

// The built-in operations each grant allows (95 entries: 92 for both grants, 3 for "main" alone).
const std::map<std::string, std::vector<const Grant*>>& grant_table();

// Built-in operations known to the shell but granted to no window (the services registered at
// start, and the window operations that only the core uses).
const std::vector<std::string>& refused_operations();

// The tables above and the helper's command names, as the shells' page bridge takes them.
PageAccess page_access();

}  // namespace dure
