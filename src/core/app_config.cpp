#include "core/app_config.h"

#include "core/version.h"

namespace dure {

AppConfig app_config(const Settings& settings) {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kBundleId;
  c.package_name = "bv-helper";
  c.display_name = kDisplayName;

  WindowSpec& w = c.main_window;
  w.label = "main";
  w.page = "index.html";
  w.title = kDisplayName;
  w.width = 440;
  w.height = 620;
  w.visible = false;
  w.resizable = false;
  w.maximizable = false;
  // The page's header doubles as the title bar.
  w.title_bar_overlay = true;

  // Images may also come from the service's website: the configured origin as given, so the
  // policy holds for a test service on http://127.0.0.1:PORT too.
  c.security_policy = "default-src 'self'; img-src 'self' data: " + settings.website_origin;
  c.url_scheme = "brastonvik";
  c.autostart_arg = "--hidden";
  c.update_endpoint = settings.website_origin + "/_s/helper/latest-{{target}}.json";
  c.update_target = "linux";
  c.update_pubkey = settings.update_pubkey;
  return c;
}

std::string update_manifest_url(const AppConfig& config) {
  std::string url = config.update_endpoint;
  const std::string token = "{{target}}";
  for (auto pos = url.find(token); pos != std::string::npos; pos = url.find(token, pos)) {
    url.replace(pos, token.size(), config.update_target);
    pos += config.update_target.size();
  }
  return url;
}

AppContext generated_context(const Settings& settings) {
  AppConfig config = app_config(settings);
  Assets assets(web::embedded_table(), config.security_policy);
  return {std::move(config), std::move(assets)};
}

}  // namespace dure
