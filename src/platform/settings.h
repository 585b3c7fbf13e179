#pragma once
// Settings of the implementation: values the product fixes but that a test, a local run against
// the fake service or another platform must be able to change. They come from the environment
// (DURE_<NAME>) and, in dure-cli, from --set name=value. The helper keeps no settings file.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/api_base.h"

namespace dure {

// The update verification key this program was built with; empty when the build has none (then
// every update is refused).
extern const char* const kUpdatePublicKey;

struct Settings {
  // The user's home folder; empty when it cannot be determined.
  std::filesystem::path home;
  // Base of per-user application data ($XDG_DATA_HOME, default ~/.local/share).
  std::filesystem::path data_home;
  // Base of per-user configuration ($XDG_CONFIG_HOME, default ~/.config): launch at login.
  std::filesystem::path config_home;
  // The service's website origin (scheme, host, optional port; no trailing slash).
  std::string website_origin = "https://brastonvik.com";
  // The service's API base ("/v1" included), in the forms its readers take.
  ApiBase api_base;
  // The public DNS-over-HTTPS resolver that the activity poller asks for the API host's addresses
  // (the JSON form at "<resolver>/resolve"), reached by its IP address.
  std::string doh_resolver = "https://8.8.8.8";
  // A file of CA certificates trusted for the API host in place of the system's; empty: the
  // system's (tests trust the CA of their own certificates).
  std::string ca_file;
  // The API origins of the four official providers (scheme, host, optional port), where a user's
  // key for them is checked; empty means the provider's own.
  std::string official_origin_deepseek;
  std::string official_origin_zhipu;
  std::string official_origin_kimi;
  std::string official_origin_qwen;
  // The system folder of self-contained applications, tried before ~/Applications (a fixture
  // folder in tests).
  std::filesystem::path applications_dir = "/opt";
  // Where removable volumes are mounted (a fixture folder in tests): a helper started from there
  // is offered the move into an applications folder.
  std::filesystem::path volumes_dir = "/media";
  // Absolute paths of system tools that are run by path, not looked up on PATH.
  std::string ioreg_path = "/usr/sbin/ioreg";
  std::string sh_path = "/bin/sh";
  // Base of the private folder for launch scripts; empty means the system's temporary folder.
  std::filesystem::path temp_dir;
  // The time limit of one help-chat request (a test sets a short one).
  std::chrono::milliseconds chat_limit{60000};
  // How long a terminal opened for a command-line client is watched for the agent to start or
  // leave its mark of failure (a test on a busy machine sets a longer one).
  std::chrono::milliseconds terminal_watch{2000};
  // Allow WebKit automation (WebDriver) in the desktop app.
  bool automation = false;
  // Where the login token is kept: "auto" (the desktop keyring when one answers, else the file)
  // or "file".
  std::string login_store = "auto";
  // Changes to how the clients' desktop applications are recognised (desktop-file ids, window
  // class names, program names): "<client id>.<desktop|class|exec>=<name>,...;..." (see
  // clients/desktop_identity.h). Empty: the built-in table.
  std::string app_identities;
  // Update verification key (Base64 of the minisign public-key file). It comes from the build
  // (the CMake setting DURE_UPDATE_PUBKEY) and is never read from the environment or --set.
  std::string update_pubkey = kUpdatePublicKey;

  // Sets one setting by name; false when the name is unknown or the value is malformed.
  bool set(const std::string& name, const std::string& value);
  // Defaults, then the process environment: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, DURE_<NAME in
  // upper case>.
  static Settings from_environment();
};

// The app data directory: <data_home>/ai.brastonvik.helper. Not created here. Fails with a text
// when the home folder cannot be determined.
struct DataDir {
  std::optional<std::filesystem::path> path;
  std::string error;
};
DataDir app_data_dir(const Settings& settings);

inline constexpr const char* kBundleId = "ai.brastonvik.helper";
inline constexpr const char* kDisplayName = "DUre";
inline constexpr const char* kProductName = "Brastonvik 小助手";
inline constexpr int kEndpointPort = 41837;

}  // namespace dure
