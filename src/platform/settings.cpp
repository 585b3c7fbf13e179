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
const char* const kUpdatePublicKey = DURE_UPDATE_PUBKEY_OF_BUILD;

const std::map<std::string, std::string Settings::*>& Settings::text_fields() {
  static const auto* fields = new std::map<std::string, std::string Settings::*>{
      {"website_origin", &Settings::website_origin},
      {"api_base", &Settings::api_base},
      {"official_origin_deepseek", &Settings::official_origin_deepseek},
      {"official_origin_zhipu", &Settings::official_origin_zhipu},
      {"official_origin_kimi", &Settings::official_origin_kimi},
      {"official_origin_qwen", &Settings::official_origin_qwen},
      {"ioreg_path", &Settings::ioreg_path},
      {"sh_path", &Settings::sh_path},
      {"login_store", &Settings::login_store},
      {"doh_resolver", &Settings::doh_resolver},
      {"ca_file", &Settings::ca_file},
      {"app_identities", &Settings::app_identities},
  };
  return *fields;
}

bool Settings::set(const std::string& name, const std::string& value) {
  if (name == "home") {
    home = value;
    return true;
  }
  if (name == "data_home") {
    data_home = value;
    return true;
  }
  if (name == "config_home") {
    config_home = value;
    return true;
  }
  if (name == "applications_dir") {
    applications_dir = value;
    return true;
  }
  if (name == "volumes_dir") {
    volumes_dir = value;
    return true;
  }
  if (name == "temp_dir") {
    temp_dir = value;
    return true;
  }
  if (name == "automation") {
    if (value != "0" && value != "1") return false;
    automation = value == "1";
    return true;
  }
  if (name == "chat_limit_ms") {
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) return false;
    chat_limit = std::chrono::milliseconds(ms);
    return true;
  }
  auto it = text_fields().find(name);
  if (it == text_fields().end()) return false;
  this->*(it->second) = value;
  return true;
}

namespace {
std::filesystem::path home_from_system() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* const kAllNames[] = {"data_home",      "config_home", "applications_dir", "volumes_dir",
                                 "temp_dir",       "automation",  "website_origin",   "api_base",
                                 "ioreg_path",     "sh_path",     "login_store",
                                 "doh_resolver",   "ca_file",
                                 "official_origin_deepseek", "official_origin_zhipu",
                                 "official_origin_kimi",     "official_origin_qwen",
                                 "app_identities",           "chat_limit_ms"};
}  // namespace

Settings Settings::from_environment() {
  Settings s;
  s.home = home_from_system();
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') s.data_home = x;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') s.config_home = x;
  for (const char* name : kAllNames) {
    std::string var = "DURE_" + upper(name);
    if (const char* v = std::getenv(var.c_str()); v && *v) s.set(name, v);
  }
  return s;
}

DataDir app_data_dir(const Settings& settings) {
  std::filesystem::path base = settings.data_home;
  if (base.empty()) {
    if (settings.home.empty()) return {std::nullopt, "找不到用户目录"};
    base = settings.home / ".local" / "share";
  }
  return {base / kBundleId, {}};
}

}  // namespace dure
