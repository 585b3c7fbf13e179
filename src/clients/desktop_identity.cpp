/*
 * Turns the catalogue row's built-in names, adjusted by the app_identities setting, into answers
 * about which desktop entries, processes and windows belong to a client. desktop_identity merges
 * the two sources, and the other lookups by row start from its result. matched_entries filters the
 * desktop's listing with it; application_program then picks a real executable from those entries,
 * while running_signs widens the name lists with what the entries themselves declare.
 * client_for_window goes the other way, from a window back to a row. The only state kept here is
 * the once-only warning flag.
 */
#include "clients/desktop_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace dure {

namespace fs = std::filesystem;

namespace {

// Keeps empty pieces: "a,b," gives "a", "b" and "", and an empty text gives one empty piece, so
// callers skip the empty ones themselves.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

struct Override {
  std::string id, kind;
  std::vector<std::string> names;
};

// The entries of the setting, or none when its form is wrong.
std::optional<std::vector<Override>> parse(const std::string& text) {
  // One malformed entry rejects the whole text, so a setting is never half applied. Empty entries,
  // such as the one after a trailing semicolon, are skipped.
  std::vector<Override> out;
  if (text.empty()) return out;
  for (const auto& entry : split(text, ';')) {
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = entry.substr(0, eq);
    // The last dot separates the kind, so a client id may contain dots itself: "a.b.exec" gives id
    // "a.b" and kind "exec".
    size_t dot = key.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    Override o{key.substr(0, dot), key.substr(dot + 1), {}};
    if (o.kind != "desktop" && o.kind != "class" && o.kind != "exec") return std::nullopt;
    std::string value = entry.substr(eq + 1);
    // With nothing after the equals sign, names stays empty and the entry is still kept; that is
    // how a built-in list gets cleared.
    if (!value.empty())
      for (auto& name : split(value, ','))
        if (!name.empty()) o.names.push_back(std::move(name));
    out.push_back(std::move(o));
  }
  return out;
}

std::string program_name(const std::string& executable) {
  return fs::path(executable).filename().string();
}

}  // namespace

bool valid_app_identities(const std::string& text) { return parse(text).has_value(); }

DesktopIdentity desktop_identity(const Client& row, const Settings& settings) {
  DesktopIdentity identity;
  if (row.bundle.empty()) return identity;
  identity = row.traits.identity;
  auto overrides = parse(settings.app_identities);
  if (!overrides) {
    // This runs on every lookup, so the flag limits the message to one per process.
    static std::once_flag told;
    std::call_once(told, [] {
      std::fprintf(stderr,
                   "app_identities: not of the form <client>.<desktop|class|exec>=<name>,...; "
                   "the built-in table is used\n");
    });
    return identity;
  }
  // Entries apply in order, so a later one for the same client and kind replaces the earlier. An
  // id that is not this row's has no effect.
  for (auto& o : *overrides) {
    if (o.id != row.id) continue;
    if (o.kind == "desktop") identity.desktop_ids = o.names;
    if (o.kind == "class") identity.classes = o.names;
    if (o.kind == "exec") identity.executables = o.names;
  }
  return identity;
}

// One matching sign is enough. Ids and program names compare exactly, window classes without
// regard to ASCII case.
bool entry_matches(const DesktopEntry& entry, const DesktopIdentity& identity) {
  if (contains(identity.desktop_ids, entry.id)) return true;
  if (!entry.wm_class.empty() && class_matches(entry.wm_class, identity.classes)) return true;
  return !entry.executable.empty() &&
         contains(identity.executables, program_name(entry.executable));
}

std::vector<DesktopEntry> matched_entries(const Client& row, const Settings& settings) {
  std::vector<DesktopEntry> out;
  const DesktopIdentity identity = desktop_identity(row, settings);
  if (identity.empty()) return out;
  auto entries = desktop_apps().entries();
  for (const auto& e : *entries)
    if (entry_matches(e, identity)) out.push_back(e);
  return out;
}

std::optional<fs::path> application_program(const Client& row, const Settings& settings) {
  for (const auto& e : matched_entries(row, settings)) {
    // A program that only starts another one (flatpak, env...) is not the application's own.
    const std::optional<fs::path> program = entry_program(e);
    if (!program) continue;
    std::error_code ec;
    fs::path real = fs::canonical(*program, ec);
    // A dangling link or a file that cannot be executed moves the search on to the next entry
    // instead of ending it.
    if (!ec && fs::is_regular_file(real, ec) && ::access(real.c_str(), X_OK) == 0) return real;
  }
  return std::nullopt;
}

RunningSigns running_signs(const Client& row, const Settings& settings) {
  const DesktopIdentity identity = desktop_identity(row, settings);
  RunningSigns signs{identity.executables, identity.classes};
  if (identity.empty()) return signs;
  for (const auto& e : matched_entries(row, settings)) {
    std::string program = program_name(e.executable);
    // A launcher's name would match every application started through it, so it is left out of the
    // signs.
    if (!program.empty() && !is_launcher_program(program) && !contains(signs.programs, program))
      signs.programs.push_back(program);
    if (!e.wm_class.empty() && !class_matches(e.wm_class, signs.classes))
      signs.classes.push_back(e.wm_class);
  }
  return signs;
}

bool process_matches(const ProcessInfo& process, const std::vector<std::string>& programs) {
  if (contains(programs, process.name)) return true;
  // argv[0] may be a full path, so only its last component is compared.
  return !process.argv.empty() && !process.argv[0].empty() &&
         contains(programs, program_name(process.argv[0]));
}

bool class_matches(const std::string& app_class, const std::vector<std::string>& classes) {
  // A window without a class matches nothing, even if a list held an empty name.
  if (app_class.empty()) return false;
  for (const auto& c : classes)
    if (same_ignoring_case(c, app_class)) return true;
  return false;
}

const Client* client_for_window(const std::string& app_class, const ProcessInfo* process,
                                const Settings& settings) {
  // The first row in catalogue order wins: an earlier row matching by process beats a later one
  // matching by class.
  for (const auto& row : CLIENTS()) {
    if (row.bundle.empty()) continue;
    RunningSigns signs = running_signs(row, settings);
    if (class_matches(app_class, signs.classes)) return &row;
    if (process && process_matches(*process, signs.programs)) return &row;
  }
  return nullptr;
}

}  // namespace dure
