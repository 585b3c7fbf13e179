// The app's one URL parser: WHATWG reading of the special schemes, hosts of other schemes, the
// origins the shells give their windows, and the form reading of a query.
#include "platform/url.h"

#include <gtest/gtest.h>

#include "platform/form.h"
#include "platform/http.h"

namespace dure {
namespace {

TEST(Url, PathsAndQueries) {
  struct Case {
    const char* input;
    const char* path;  // nullptr: not a URL
    const char* query;
  } cases[] = {
      {"http://127.0.0.1/hook", "/hook", nullptr},
      {"http://127.0.0.1/x/../hook", "/hook", nullptr},
      {"http://127.0.0.1/%2e/a/%2E%2e/hook", "/hook", nullptr},
      {"http://127.0.0.1\\hook\\", "/hook/", nullptr},
      {"http://127.0.0.1/ho\tok", "/hook", nullptr},
      {"http://127.0.0.1/hook/..", "/", nullptr},
      {"http://127.0.0.1/ho%6Fk", "/ho%6Fk", nullptr},
      {"http://127.0.0.1/a b", "/a%20b", nullptr},
      {"http://127.0.0.1/hook?x=1#y", "/hook", "x=1"},
      {"http://127.0.0.1/hook?a b=é", "/hook", "a%20b=%C3%A9"},
      {"http://127.0.0.1", "/", nullptr},
      {"http://127.0.0.1:80/hook", "/hook", nullptr},
      {"http://127.0.0.1@evil/hook", "/hook", nullptr},
      {"http://127.0.0.1:99999/hook", nullptr, nullptr},
      {"http://127.0.0.1:8x/hook", nullptr, nullptr},
      {"http://127.0.0.1@/hook", nullptr, nullptr},
      {"http://127.0.0.1<x/hook", nullptr, nullptr},
      {"http://127.0.0.1.999/hook", nullptr, nullptr},
      {"http://127.0.0.1[/hook", nullptr, nullptr},
      {"mailto:x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (!c.path) {
      EXPECT_FALSE(url) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->path, c.path) << c.input;
    // An absent query and an empty one are different results; the marker keeps them apart, as an
    // empty query would compare as "".
    EXPECT_EQ(url->query.value_or("<none>"), c.query ? c.query : "<none>") << c.input;
  }
  auto v6 = parse_url("http://x@[0:0:0:0:0:FFFF:7f00:1]:41837/mcp");
  ASSERT_TRUE(v6);
  // The host keeps its brackets, is written in lower case and has its run of zeros shortened to
  // "::".
  EXPECT_EQ(v6->host, "[::ffff:7f00:1]");
  EXPECT_EQ(v6->port.value_or(0), 41837);
  // The last part of a short IPv4 address fills the remaining bytes: 0x7f is 127, and 1 becomes
  // 0.0.1.
  EXPECT_EQ(parse_url("http://0x7f.1/")->host, "127.0.0.1");
}

TEST(Url, FormReading) {
  // Empty pieces between "&" are skipped, but "=e" is kept as a pair with an empty name. Only the
  // first "=" splits, so "c" gets "x y/z=w". The byte from %FF is not UTF-8 and becomes U+FFFD.
  auto pairs = parse_form("a=1&&b&c=x+y%2Fz=w&%E4%BD%A0=%FF&=e");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", ""}, {"c", "x y/z=w"}, {"你", "\xEF\xBF\xBD"}, {"", "e"}};
  EXPECT_EQ(pairs, expected);
  // An incomplete or non-hexadecimal escape is kept as plain text and does not make the reading
  // fail.
  EXPECT_EQ(parse_form("%zz=%4"),
            (std::vector<std::pair<std::string, std::string>>{{"%zz", "%4"}}));
}

TEST(Url, OtherSchemesWithAHost) {
  struct Case {
    const char* input;
    const char* text;  // url_text of parse_any_url; nullptr: none
  } cases[] = {
      {"dure://app/index.html?x#y", "dure://app/index.html?x#y"},
      {"DURE://App", "dure://App"},
      {"dure://app/a/./b/%2e%2E/c", "dure://app/a/c"},
      {"dure://app\\x/y", nullptr},  // "\" is no separator here, and no host character
      {"dure://app/a\\b?q='1 2'", "dure://app/a\\b?q='1%202'"},
      {"socks5://u:p@hé:1080", "socks5://h%C3%A9:1080"},
      {"brastonvik://setup?key=é", "brastonvik://setup?key=%C3%A9"},
      {"foo:///x", "foo:///x"},
      {"foo://:1/", nullptr},
      {"foo://h:70000/", nullptr},
      {"foo://a b/", nullptr},
      {"foo://[::1]:5", "foo://[::1]:5"},
      {"http://EXAMPLE.com:80/", "http://example.com/"},
      {"mailto:x", nullptr},
      {"foo:/x", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_any_url(c.input);
    EXPECT_EQ(url ? url_text(*url) : "<none>", c.text ? c.text : "<none>") << c.input;
  }
  EXPECT_FALSE(parse_url("dure://app/"));  // the special schemes alone
}

// Both shells name a window's origin with url_origin, and the page bridge admits only the app's.
TEST(Url, Origins) {
  // In https a backslash acts as a slash, so "evil.example\@pay.example" ends its host before the
  // "@". With no backslash, what precedes the "@" is user information and the host follows it.
  // Port 443 is dropped for https, while the dure scheme has no default port and keeps ":1".
  // Without a host the origin is the text "null".
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"dure://app/index.html?x#y", "dure://app"},
      {"dure://app", "dure://app"},
      {"dure://app:1/", "dure://app:1"},
      {"dure:///index.html", "null"},
      {"https://Pay.Example:443/x", "https://pay.example"},
      {"https://pay.example:8443/x?y", "https://pay.example:8443"},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"https://pay.example@evil.example/", "https://evil.example"},
      {"https://evil.example\\@pay.example/", "https://evil.example"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(Url, ProxyAddresses) {
  using HostPort = std::optional<std::pair<std::string, int>>;
  // A bare host:port is accepted. With a scheme the port may be left out: http gives 80, https 443
  // and socks5h 1080. IPv6 brackets are removed here, so "[::1]" is returned as "::1", unlike the
  // host of parse_url.
  struct Case {
    const char* address;
    HostPort expected;
  } cases[] = {
      {"127.0.0.1:7890", std::pair<std::string, int>{"127.0.0.1", 7890}},
      {"localhost:7890", std::pair<std::string, int>{"localhost", 7890}},
      {"http://u:p@Proxy:3128/", std::pair<std::string, int>{"proxy", 3128}},
      {"http://proxy", std::pair<std::string, int>{"proxy", 80}},
      {"https://proxy", std::pair<std::string, int>{"proxy", 443}},
      {"socks5h://[::1]", std::pair<std::string, int>{"::1", 1080}},
      {"socks4://h:9", std::pair<std::string, int>{"h", 9}},
      {"ftp://proxy", std::nullopt},
      {"socks5://", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_host_port(c.address), c.expected) << c.address;
}

}  // namespace
}  // namespace dure
