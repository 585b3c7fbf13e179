#pragma once
// The built-in configuration of the application and the context the shell starts from: identity,
// the main window, the security policy, the URL scheme, the update source, the page files and
// the window grants. Built once at start; read-only afterwards.
#include <string>

#include "core/assets.h"
#include "platform/bridge/page_access.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace dure {

struct AppConfig {
  std::string product_name;  // "Brastonvik 小助手"
  std::string version;       // kVersion
  std::string identifier;    // "ai.brastonvik.helper"
  std::string package_name;  // "bv-helper"
  std::string display_name;  // "DUre"
  WindowSpec main_window;    // "main", 440 x 620, "index.html", hidden, fixed size
  std::string security_policy;
  std::string url_scheme;       // "brastonvik"
  std::string autostart_arg;    // "--hidden"
  std::string update_endpoint;  // "<website origin>/_s/helper/latest-{{target}}.json"
  std::string update_target;    // "linux"
  std::string update_pubkey;    // Base64 of the minisign public-key file
};

// The configuration for these settings (the website origin completes the policy and the update
// endpoint as given: scheme, host and port).
AppConfig app_config(const Settings& settings);

// The update manifest address: the endpoint with "{{target}}" replaced.
std::string update_manifest_url(const AppConfig& config);

struct AppContext {
  AppConfig config;
  Assets assets;
};

// Builds the context from the settings and the page files built into the program.
AppContext generated_context(const Settings& settings);

}  // namespace dure
