// The forms of the API base a user or a build may give, read once, and what the clients' files
// and the service calls receive from each.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "clients/connect.h"
#include "clients/writers/claude_code.h"
#include "clients/writers/codex.h"
#include "platform/settings.h"
#include "writer_test_util.h"

namespace dure {
namespace {

// Puts each accepted form of `api_base` through `Settings::set` and checks the OpenAI form, the
// Anthropic form, the host and the port it yields. The same settings then make a writer context,
// and the Codex and Claude Code applies must carry the matching form into their own files. Parsed
// values and written files are held to one table row, so they cannot drift apart. A second test
// gives texts that `set` must turn down.
TEST(ApiBaseForms, EveryReaderGetsTheSameBase) {
  struct Case {
    const char* setting;
    const char* openai;     // account calls, Codex's base_url
    const char* anthropic;  // Claude Code's ANTHROPIC_BASE_URL, the ownership marker
    const char* host;
    // 443 for an https base that names no port; an explicit `:443` gives the same number and drops
    // out of both bases.
    uint16_t port;
  };
  const Case cases[] = {
      {"https://api.brastonvik.com/v1", "https://api.brastonvik.com/v1",
       "https://api.brastonvik.com", "api.brastonvik.com", 443},
      {"http://127.0.0.1:8787/v1/", "http://127.0.0.1:8787/v1", "http://127.0.0.1:8787",
       "127.0.0.1", 8787},
      {"http://127.0.0.1:8787/v1//", "http://127.0.0.1:8787/v1", "http://127.0.0.1:8787",
       "127.0.0.1", 8787},
      {"https://gw.example.net/api", "https://gw.example.net/api", "https://gw.example.net/api",
       "gw.example.net", 443},
      {"https://gw.example.net/api/v1/", "https://gw.example.net/api/v1",
       "https://gw.example.net/api", "gw.example.net", 443},
      {"https://API.Example.COM/v1", "https://api.example.com/v1", "https://api.example.com",
       "api.example.com", 443},
      {"https://api.example.com:443/v1", "https://api.example.com/v1", "https://api.example.com",
       "api.example.com", 443},
      {"http://[::1]:9000/v1", "http://[::1]:9000/v1", "http://[::1]:9000", "::1", 9000},
      {"https://api.example.com", "https://api.example.com", "https://api.example.com",
       "api.example.com", 443},
  };
  test::use_fakebin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Settings settings;
    ASSERT_TRUE(settings.set("api_base", c.setting));
    EXPECT_EQ(settings.api_base.openai(), c.openai);
    EXPECT_EQ(settings.api_base.anthropic(), c.anthropic);
    EXPECT_EQ(settings.api_base.host(), c.host);
    EXPECT_EQ(settings.api_base.port(), c.port);

    // A new home for each row, so that a file written for the previous base cannot satisfy the
    // checks.
    test::TempDir home;
    settings.home = home.path();
    WriterContext ctx = writer_context(settings, test::sample_models());
    const dure::Setup setup = test::sample_setup();
    ASSERT_TRUE(codex_apply(ctx, setup).ok());
    ASSERT_TRUE(claude_apply(ctx, setup).ok());
    toml::table codex = toml::parse(test::read_file(home.path() / ".codex" / "config.toml"));
    // A missing key turns into an empty string, which matches no row, so the check fails instead
    // of throwing.
    EXPECT_EQ(codex["model_providers"]["brastonvik-intl"]["base_url"].value_or(std::string()),
              c.openai);
    Json claude = Json::parse(test::read_file(home.path() / ".claude" / "settings.json"));
    EXPECT_EQ(claude["env"]["ANTHROPIC_BASE_URL"], c.anthropic);
  }
}

TEST(ApiBaseForms, ATextThatIsNoBaseIsRefused) {
  for (const char* text :
       {"", "api.brastonvik.com/v1", "ftp://api.example.com/v1", "https://api.example.com/v1?x=1",
        "https://api.example.com/v1#top", "file:///v1"}) {
    Settings settings;
    EXPECT_FALSE(settings.set("api_base", text)) << text;
    // A refused text must leave the base as it was in the new `Settings`, not half replaced.
    EXPECT_EQ(settings.api_base.openai(), "https://api.brastonvik.com/v1") << text;
  }
}

}  // namespace
}  // namespace dure
