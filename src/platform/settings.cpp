/*
 * Builds a Settings value from defaults, the system and the process environment, and lets single
 * settings be changed by name. A table pairs each name with a setter that checks and stores the
 * text; Settings::set and from_environment both go through it, so a value meets the same checks by
 * either route. The finished settings then tell app_data_dir where the application's data belongs.
 */
#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace dure {

#ifndef DURE_UPDATE_PUBKEY_OF_BUILD
#define DURE_UPDATE_PUBKEY_OF_BUILD ""
#endif
// No entry in kSettings names the key, so neither set nor a DURE_ variable can replace it.
const char* const kUpdatePublicKey = DURE_UPDATE_PUBKEY_OF_BUILD;

namespace {

// How one setting is read from its text; false when the text is malformed.
using Setter = bool (*)(Settings&, const std::string&);

// The member is a template argument, so each use is a plain function that fits Setter, and one
// body serves both string and path fields. Any text is accepted, even an empty one.
template <auto Field>
bool set_text(Settings& s, const std::string& value) {
  s.*Field = value;
  return true;
}

bool set_api_base(Settings& s, const std::string& value) {
  std::optional<ApiBase> base = ApiBase::parse(value);
  if (!base) return false;
  s.api_base = std::move(*base);
  return true;
}

bool set_automation(Settings& s, const std::string& value) {
  if (value != "0" && value != "1") return false;
  s.automation = value == "1";
  return true;
}

template <std::chrono::milliseconds Settings::*Member>
bool set_millis(Settings& s, const std::string& value) {
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  // The whole text must be one positive number: "1500" passes, while "1500ms" stops early at the
  // "m", and "0", "-5" or a number too large for int64_t is refused. The field is untouched on
  // refusal.
  if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) return false;
  s.*Member = std::chrono::milliseconds(ms);
  return true;
}

struct Named {
  const char* name;
  Setter set;
  // Whether DURE_<NAME in upper case> sets it (the home folder comes from the system alone).
  bool from_environment = true;
};

// Every setting that can be set by name: the one list of names.
constexpr Named kSettings[] = {
    {"home", set_text<&Settings::home>, false},
    {"data_home", set_text<&Settings::data_home>},
    {"config_home", set_text<&Settings::config_home>},
    {"applications_dir", set_text<&Settings::applications_dir>},
    {"volumes_dir", set_text<&Settings::volumes_dir>},
    {"temp_dir", set_text<&Settings::temp_dir>},
    {"automation", set_automation},
    {"website_origin", set_text<&Settings::website_origin>},
    {"api_base", set_api_base},
    {"official_origin_deepseek", set_text<&Settings::official_origin_deepseek>},
    {"official_origin_zhipu", set_text<&Settings::official_origin_zhipu>},
    {"official_origin_kimi", set_text<&Settings::official_origin_kimi>},
    {"official_origin_qwen", set_text<&Settings::official_origin_qwen>},
    {"ioreg_path", set_text<&Settings::ioreg_path>},
    {"sh_path", set_text<&Settings::sh_path>},
    {"login_store", set_text<&Settings::login_store>},
    {"doh_resolver", set_text<&Settings::doh_resolver>},
    {"ca_file", set_text<&Settings::ca_file>},
    {"app_identities", set_text<&Settings::app_identities>},
    {"chat_limit_ms", set_millis<&Settings::chat_limit>},
    {"terminal_watch_ms", set_millis<&Settings::terminal_watch>},
};

}  // namespace

bool Settings::set(const std::string& name, const std::string& value) {
  for (const Named& setting : kSettings)
    if (name == setting.name) return setting.set(*this, value);
  return false;
}

namespace {
std::filesystem::path home_from_system() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Settings Settings::from_environment() {
  Settings s;
  s.home = home_from_system();
  // A relative path is ignored, as if the variable were unset.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') s.data_home = x;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') s.config_home = x;
  // Runs after the XDG lookups so that DURE_DATA_HOME wins over XDG_DATA_HOME.
  for (const Named& setting : kSettings) {
    if (!setting.from_environment) continue;
    std::string var = "DURE_" + upper(setting.name);
    // A value its setter refuses leaves the earlier one in place.
    if (const char* v = std::getenv(var.c_str()); v && *v) setting.set(s, v);
  }
  return s;
}

DataDir app_data_dir(const Settings& settings) {
  std::filesystem::path base = settings.data_home;
  if (base.empty()) {
    // The home folder is needed only when data_home is empty.
    if (settings.home.empty()) return {std::nullopt, "找不到用户目录"};
    base = settings.home / ".local" / "share";
  }
  return {base / kBundleId, {}};
}

}  // namespace dure
