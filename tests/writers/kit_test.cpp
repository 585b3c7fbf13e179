// The naming rules every writer shares.
#include "clients/writers/kit.h"

#include <gtest/gtest.h>

#include "writer_test_util.h"

namespace dure {
namespace {

// Fixes how the writers tell the app's own entries from a user's, and how they derive variable
// names and addresses. A provider name is the app's when it is "brastonvik" or begins with
// "brastonvik-"; a model reference is judged by the part before its first slash, which is why
// "brastonvik/glm-5.3" passes only as a reference.
TEST(WriterKit, ProviderNamesAndReferences) {
  struct Case {
    std::string text;
    bool provider;   // as a provider name
    bool reference;  // as a model reference
  };
  const std::vector<Case> cases = {
      {"brastonvik", true, true},
      {"brastonvik-cn", true, true},
      {"brastonvik-", true, true},
      {"brastonvikx", false, false},
      {"Brastonvik", false, false},
      {"brastonvik/glm-5.3", false, true},
      {"brastonvik-cn/a/b", true, true},
      {"openai/brastonvik", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_provider_name(c.text), c.provider) << c.text;
    EXPECT_EQ(is_app_model_ref(c.text), c.reference) << c.text;
  }
  // Only the first slash separates provider and model, so a model name may hold slashes itself;
  // without a slash there is no model part.
  EXPECT_EQ(model_ref_model("brastonvik-cn/a/b"), "a/b");
  EXPECT_EQ(model_ref_model("brastonvik"), "");
}

TEST(WriterKit, KeyEnvName) {
  EXPECT_EQ(key_env_name("brastonvik"), "BRASTONVIK_API_KEY");
  EXPECT_EQ(key_env_name("brastonvik-intl-claude"), "BRASTONVIK_INTL_CLAUDE_API_KEY");
  EXPECT_EQ(key_env_name("brastonvik-official-deepseek"), "BRASTONVIK_OFFICIAL_DEEPSEEK_API_KEY");
}

TEST(WriterKit, ServiceAddressesFollowTheContextsOrigin) {
  SetupKey key;
  for (std::string origin : {"https://api.brastonvik.com", "http://127.0.0.1:18080",
                             "http://[::1]:9000", "https://gateway.example.net/prefix"}) {
    WriterContext ctx;
    ctx.api = std::string(origin) + "/v1";
    // The OpenAI base keeps the /v1 of the context and the Anthropic base drops just that:
    // ".../prefix/v1" becomes ".../prefix", not the bare host.
    EXPECT_EQ(openai_base_for(ctx, key), origin + "/v1");
    EXPECT_EQ(anthropic_base_for(ctx, key), origin);
  }
}

TEST(WriterKit, InputKinds) {
  EXPECT_EQ(input_kinds(false), Json::array({"text"}));
  EXPECT_EQ(input_kinds(true), Json::array({"text", "image"}));
}

}  // namespace
}  // namespace dure
