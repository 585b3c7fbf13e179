/*
 * Builds the tables of built-in operations and hands them to the page bridge through page_access,
 * together with a test for helper command names. Compact lists per group are expanded into
 * "group|operation" names; grant_table then maps each allowed name to the grants that cover it,
 * while refused_operations keeps a plain list. The tables and grants are created on first use and
 * kept until the process ends, so pointers from the table to a grant stay valid.
 */
#include "core/grants.h"

#include <algorithm>
#include <sstream>

#include "core/dispatcher.h"

namespace dure {

namespace {

// Splits each operation list at white space: {"event", "listen emit"} gives "event|listen" and
// "event|emit". The lists below are adjacent string literals that the language joins without a
// blank, so each literal but the last of a list ends in one; otherwise two names would fuse into
// one.
std::vector<std::string> expand(std::initializer_list<std::pair<const char*, const char*>> groups) {
  std::vector<std::string> out;
  for (const auto& [group, ops] : groups) {
    std::istringstream words(ops);
    for (std::string op; words >> op;) out.push_back(std::string(group) + "|" + op);
  }
  return out;
}

// The shell's default set for pages (92 operations).
const std::vector<std::string>& default_page_operations() {
  static const auto* ops = new std::vector<std::string>(expand({
      {"app",
       "version name identifier shell_version bundle_type register_listener remove_listener "
       "supports_multiple_windows"},
      {"event", "listen unlisten emit emit_to"},
      {"image", "new from_bytes from_path rgba size"},
      {"menu",
       "new append prepend insert remove remove_at items get popup create_default "
       "set_as_app_menu set_as_window_menu set_as_windows_menu_for_nsapp "
       "set_as_help_menu_for_nsapp text set_text is_enabled set_enabled set_accelerator "
       "is_checked set_checked set_icon"},
      {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
      {"resources", "close"},
      {"tray",
       "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
       "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
       "set_show_menu_on_left_click"},
      {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
      {"window",
       "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
       "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
       "is_maximizable is_minimizable is_closable is_visible is_enabled is_always_on_top title "
       "current_monitor primary_monitor monitor_from_point available_monitors cursor_position "
       "theme activity_name scene_identifier internal_toggle_maximize"},
  }));
  return *ops;
}

const Grant& main_grant() {
  // grant_table stores the address of this object, so it has to be a single instance that never
  // moves.
  static const auto* g = new Grant{"main-window", kAppOrigin, {"main"}};
  return *g;
}
const Grant& pet_grant() {
  static const auto* g = new Grant{"pet-windows", kAppOrigin, {"pet", "petchat"}};
  return *g;
}

// Compares whole names, case included, and reads the command table afresh at each call.
bool is_helper_command(std::string_view name) {
  const auto& defs = command_defs();
  return std::any_of(defs.begin(), defs.end(), [&](const auto& d) { return d.name == name; });
}

}  // namespace

const std::map<std::string, std::vector<const Grant*>>& grant_table() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::vector<const Grant*>>;
    // One list serves both grants, so a name added to the default set opens it to the pet windows
    // as well as to "main".
    for (const auto& op : default_page_operations()) (*t)[op] = {&main_grant(), &pet_grant()};
    // Assignment replaces an entry: a name listed here and also in the default set would end up
    // with the main grant alone.
    for (const char* op : {"window|close", "window|set_theme", "window|start_dragging"})
      (*t)[op] = {&main_grant()};
    return t;
  }();
  return *table;
}

const std::vector<std::string>& refused_operations() {
  // Groups may appear both here and in the default set, but no full name does: "window|is_enabled"
  // is granted, "window|set_enabled" is listed here.
  static const auto* ops = new std::vector<std::string>(expand({
      {"autostart", "enable disable is_enabled"},
      {"deep-link", "get_current register unregister is_registered"},
      {"dialog", "open save message ask confirm"},
      {"notification",
       "notify request_permission is_permission_granted register_action_types "
       "register_listener cancel get_pending get_active remove_active"},
      {"opener", "open_url open_path reveal_item_in_dir"},
      {"updater", "check download install download_and_install"},
      {"window",
       "create show hide center minimize unminimize maximize unmaximize toggle_maximize "
       "set_focus set_title set_size set_min_size set_max_size set_position set_resizable "
       "set_maximizable set_minimizable set_closable set_decorations set_shadow "
       "set_always_on_top set_always_on_bottom set_fullscreen set_skip_taskbar "
       "set_ignore_cursor_events set_cursor_position set_cursor_visible set_icon set_enabled "
       "set_content_protected set_visible_on_all_workspaces request_user_attention destroy"},
      {"webview",
       "create_webview create_webview_window webview_close set_webview_size "
       "set_webview_position set_webview_focus set_webview_zoom reparent print "
       "clear_all_browsing_data"},
  }));
  return *ops;
}

// The name test is passed as a function, so command names are looked up when a call is checked,
// not when this is built.
PageAccess page_access() { return {grant_table(), refused_operations(), is_helper_command}; }

}  // namespace dure
