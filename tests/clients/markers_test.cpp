/*
 * Table tests for has_app_marker, which searches free text, and names_service_origin, which judges
 * a single URL against the service's origin. The tables pair an input with the expected answer,
 * and the loops print the input on failure so the row can be found. The two functions share one
 * distinction: an origin that is an IP address or localhost must match host and port exactly,
 * while a domain is matched more loosely. The tests share no state, so their order does not
 * matter.
 */
#include "clients/markers.h"

#include <gtest/gtest.h>

#include <tuple>

namespace dure {
namespace {

// A domain origin, so text that merely contains it counts: the row ending in ".test.evil/v1" is
// true, while ".tes/v1" is one letter short and false.
constexpr std::string_view kOrigin = "https://api.example-service.test";

TEST(HasAppMarker, Table) {
  // Lowercase provider words must stand alone: quotes, brackets, a following slash or non-ASCII
  // letters may touch them, but a letter, "-", "_", "." or a slash in front may not. "custom:" is
  // accepted once as a prefix, not twice. The uppercase form needs its underscore, so
  // XBRASTONVIK_Y matches and BRASTONVIK does not.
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
  Settings s;
  // This overload takes the origin out of api_base, so the port is part of the match: 5000 is
  // found and 5001 is not.
  s.api_base = "http://127.0.0.1:5000/v1";
  EXPECT_TRUE(has_app_marker("base: http://127.0.0.1:5000/v1", s));
  EXPECT_FALSE(has_app_marker("base: http://127.0.0.1:5001/v1", s));
  // No origin: nothing matches by origin, the other markers still do.
  EXPECT_FALSE(has_app_marker("anything at all", ""));
  EXPECT_TRUE(has_app_marker("BRASTONVIK_X", ""));
}

// A service on an IP address or "localhost" (a fake service, a gateway on the same machine) shares
// its host with the user's own local proxies: only the same host and port is the helper's.
TEST(NamesServiceOrigin, AnAddressOriginIsTheHelpersOnlyWithItsPort) {
  struct Case {
    std::string origin, url;
    bool helpers;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123", true},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123/v1", true},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8124", false},
      {"http://127.0.0.1:8123", "http://127.0.0.1:81234", false},
      {"http://127.0.0.1:8123", "http://127.0.0.1", false},
      {"http://127.0.0.1:8123", "http://localhost:8123", false},
      {"http://127.0.0.1", "http://127.0.0.1:80/v1", true},
      {"http://127.0.0.1", "http://127.0.0.1:8124", false},
      {"http://localhost:5000", "http://LOCALHOST:5000/", true},
      {"http://localhost:5000", "http://localhost:5001", false},
      {"http://[::1]:9000", "http://[::1]:9000/v1", true},
      {"http://[::1]:9000", "http://[::1]:9001", false},
      {"http://192.168.1.20:3000", "http://192.168.1.20:3000/api", true},
      {"http://192.168.1.20:3000", "not a url", false},
      // A domain keeps the domain rule: anywhere in the address, any port.
      {"https://api.brastonvik.com", "https://api.brastonvik.com/v1", true},
      {"https://api.brastonvik.com", "https://cn.brastonvik.com:8443", true},
      {"https://api.brastonvik.com", "https://gw.example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_service_origin(c.url, c.origin), c.helpers) << c.origin << " vs " << c.url;
}

TEST(HasAppMarker, AnAddressOriginCountsOnlyWithNothingMoreInItsPortOrHost) {
  // In free text, what follows the origin decides. A slash, a quote or the end of the text closes
  // it. Another digit (812 against 8124), a port after a bare host, or ".example.com" makes it a
  // different address.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"http://localhost", "ANTHROPIC_BASE_URL=http://localhost:8124", false},
      {"http://localhost", "base: http://localhost.example.com/v1", false},
      {"http://localhost", "base: http://localhost/v1", true},
      {"http://127.0.0.1:812", "base: http://127.0.0.1:8124", false},
      {"http://127.0.0.1:8124", "\"url\": \"http://127.0.0.1:8124\"", true},
      {"http://127.0.0.1:8124", "http://127.0.0.1:8124", true},
  };
  for (const auto& [origin, text, expected] : cases)
    EXPECT_EQ(has_app_marker(text, origin), expected) << origin << " in " << text;
}

}  // namespace
}  // namespace dure
