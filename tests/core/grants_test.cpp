#include "core/grants.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/app_config.h"
#include "support/test_env.h"

namespace dure {
namespace {

using O = CallCheck::Outcome;

TEST(Grants, TableHoldsTheDefaultSetForBothGrantsAndThreeMainOnlyOperations) {
  const auto& table = grant_table();
  EXPECT_EQ(table.size(), 95u);
  size_t both = 0, main_only = 0;
  for (const auto& [op, grants] : table) {
    for (const Grant* g : grants) EXPECT_EQ(g->origin, "dure://app") << op;
    if (grants.size() == 2) ++both;
    if (grants.size() == 1 && grants[0]->window_patterns == std::vector<std::string>{"main"})
      ++main_only;
  }
  EXPECT_EQ(both, 92u);
  EXPECT_EQ(main_only, 3u);
  for (const auto& op : refused_operations()) EXPECT_FALSE(table.count(op)) << op;
}

TEST(Grants, ChecksEveryCallByOriginWindowAndName) {
  const std::string app = "dure://app";
  struct Case {
    std::string origin, window, name;
    O outcome;
    std::string error;
  };
  const Case cases[] = {
      // The main window's own operations.
      {app, "main", "window|set_theme", O::BuiltIn, ""},
      {app, "main", "window|start_dragging", O::BuiltIn, ""},
      {app, "main", "window|close", O::BuiltIn, ""},
      {app, "pet", "window|set_theme", O::Refused, "Command window|set_theme not allowed by ACL"},
      {app, "pet", "window|start_dragging", O::Refused,
       "Command window|start_dragging not allowed by ACL"},
      {app, "petchat", "window|close", O::Refused, "Command window|close not allowed by ACL"},
      // Events and queries for all three.
      {app, "main", "event|listen", O::BuiltIn, ""},
      {app, "pet", "event|emit", O::BuiltIn, ""},
      {app, "petchat", "event|emit_to", O::BuiltIn, ""},
      {app, "petchat", "event|unlisten", O::BuiltIn, ""},
      {app, "pet", "window|is_visible", O::BuiltIn, ""},
      {app, "main", "window|scale_factor", O::BuiltIn, ""},
      // A window outside both grants gets no built-in operation; helper commands stay open.
      {app, "other", "event|listen", O::Refused, "Command event|listen not allowed by ACL"},
      {app, "pet", "pet_place", O::HelperCommand, ""},
      {app, "main", "apply", O::HelperCommand, ""},
      // Services run only from the core.
      {app, "main", "opener|open_url", O::Refused, "Command opener|open_url not allowed by ACL"},
      {app, "main", "notification|notify", O::Refused,
       "Command notification|notify not allowed by ACL"},
      {app, "main", "window|show", O::Refused, "Command window|show not allowed by ACL"},
      // An outside page can call nothing, not even a name that does not exist.
      {"http://127.0.0.1:8000", "pay", "apply", O::Refused, "Command apply not allowed by ACL"},
      {"https://pay.example", "main", "copy", O::Refused, "Command copy not allowed by ACL"},
      {"null", "main", "event|listen", O::Refused, "Command event|listen not allowed by ACL"},
      {"dure://app.evil", "main", "image_on", O::Refused, "Command image_on not allowed by ACL"},
      {"", "main", "nope", O::Refused, "Command nope not allowed by ACL"},
      // Unknown names, exact match only.
      {app, "main", "nope", O::NotFound, "Command nope not found"},
      {app, "main", "image_on ", O::NotFound, "Command image_on  not found"},
      {app, "main", "window|Set_theme", O::NotFound, "Command window|Set_theme not found"},
  };
  for (const auto& c : cases) {
    CallCheck r = check_call(page_access(), c.origin, c.window, c.name);
    EXPECT_EQ(r.outcome, c.outcome) << c.origin << " " << c.window << " " << c.name;
    EXPECT_EQ(r.error, c.error) << c.origin << " " << c.window << " " << c.name;
  }
}

TEST(AppConfig, BuiltInValuesFollowTheConfiguredOrigin) {
  Settings s;
  s.website_origin = "http://127.0.0.1:41999";
  s.update_pubkey = "KEY";
  AppConfig c = app_config(s);
  EXPECT_EQ(c.identifier, "ai.brastonvik.helper");
  EXPECT_EQ(c.display_name, "DUre");
  EXPECT_EQ(c.version, "0.4.2");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.page, "index.html");
  EXPECT_EQ(c.main_window.title, "DUre");
  EXPECT_EQ(c.main_window.width, 440);
  EXPECT_EQ(c.main_window.height, 620);
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_FALSE(c.main_window.resizable);
  EXPECT_FALSE(c.main_window.maximizable);
  EXPECT_TRUE(c.main_window.title_bar_overlay);  // the page's header is the title bar
  EXPECT_EQ(c.security_policy, "default-src 'self'; img-src 'self' data: http://127.0.0.1:41999");
  EXPECT_EQ(c.url_scheme, "brastonvik");
  EXPECT_EQ(update_manifest_url(c), "http://127.0.0.1:41999/_s/helper/latest-linux.json");
  EXPECT_EQ(c.update_pubkey, "KEY");
  EXPECT_EQ(app_page_url("index.html"), "dure://app/index.html");
}

// The tests' update key is a minisign public-key file: two lines, the second the Base64 of the
// Ed25519 tag, the key id and the 32-byte key. Its secret half is in the repository, so the
// program's own settings never carry it.
TEST(AppConfig, OnlyTheTestsTrustTheTestUpdateKey) {
  const std::string key = test::settings_for("/nonexistent").update_pubkey;
  ASSERT_EQ(key.size(), 152u);
  std::string decoded(120, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                          reinterpret_cast<const unsigned char*>(key.data()), 152);
  ASSERT_GT(n, 0);
  decoded.resize(static_cast<size_t>(n));
  EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key "));
  auto nl = decoded.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(decoded.substr(nl + 1, 3), "RWR");  // "Ed" in Base64

  EXPECT_NE(Settings::from_environment().update_pubkey, key);
  EXPECT_NE(Settings().update_pubkey, key);
}

}  // namespace
}  // namespace dure
