#include "clients/markers.h"

#include <gtest/gtest.h>

namespace dure {
namespace {

constexpr std::string_view kOrigin = "https://api.example-service.test";

TEST(HasAppMarker, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // Fixed markers, also inside longer words or text.
      {"ANTHROPIC_BASE_URL=https://api.example-service.test/v1", true},
      {"url = \"https://api.example-service.test\"", true},
      {"curl --data-binary @- 'http://127.0.0.1:41837/hook?c=claude&e=Stop' || true", true},
      {"\"url\": \"http://127.0.0.1:41837/mcp\"", true},
      {"plugins: [\"@local/da-ravud\"]", true},
      {"env_key = \"BRASTONVIK_CN_API_KEY\"", true},
      {"XBRASTONVIK_Y", true},
      {"allow: [mcp__brastonvik_image__generate_image]", true},
      // Provider words.
      {"brastonvik-cn:\n  base_url: x\n", true},
      {"provider: custom:brastonvik\n", true},
      {"provider: custom:brastonvik-intl::\n", true},
      {"model = \"brastonvik/deepseek-v4.1-flash\"", true},
      {"\"brastonvik-image\": {}", true},
      {"brastonvik", true},
      {"(brastonvik)", true},
      {"名字brastonvik-cn值", true},
      // Words that only look alike.
      {"brastonviking", false},
      {"my-brastonvik", false},
      {"mybrastonvik", false},
      {"deepseek/brastonvik", false},
      {"custom:custom:brastonvik", false},
      {"brastonvik_cn", false},
      {"brastonvik.cn", false},
      {"BRASTONVIK", false},
      {"Brastonvik", false},
      {"BRASTONVIK-cn", false},
      {"https://api.example-service.test.evil/v1", true},  // holds the origin
      {"https://api.example-service.tes/v1", false},
      {"http://127.0.0.1:41838/hook", false},
      {"127.0.0.1:41837/hooks", true},
      {"", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(has_app_marker(text, kOrigin), expected) << text;
}

TEST(HasAppMarker, OriginComesFromTheApiBase) {
  EXPECT_EQ(api_origin_of("https://api.brastonvik.com/v1"), "https://api.brastonvik.com");
  EXPECT_EQ(api_origin_of("http://127.0.0.1:5000"), "http://127.0.0.1:5000");
  Settings s;
  s.api_base = "http://127.0.0.1:5000/v1";
  EXPECT_TRUE(has_app_marker("base: http://127.0.0.1:5000/v1", s));
  EXPECT_FALSE(has_app_marker("base: http://127.0.0.1:5001/v1", s));
  // No origin: nothing matches by origin, the other markers still do.
  EXPECT_FALSE(has_app_marker("anything at all", ""));
  EXPECT_TRUE(has_app_marker("BRASTONVIK_X", ""));
}

}  // namespace
}  // namespace dure
