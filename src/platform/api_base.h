#pragma once
// The service's API base, read once from its setting into the forms its readers need: the
// account, chat and image calls and the OpenAI-style clients take the base itself, the
// Anthropic-style clients and the ownership markers take it without its "/v1", the activity
// poller its origin and host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dure {

class ApiBase {
 public:
  // The service's own ("https://api.brastonvik.com/v1").
  ApiBase();
  // A base that must parse (code and tests); a text that does not is kept as it stands, without
  // trailing slashes, in every form.
  ApiBase(std::string_view text);  // NOLINT(google-explicit-constructor): a setting's text
  ApiBase(const char* text) : ApiBase(std::string_view(text)) {}
  ApiBase(const std::string& text) : ApiBase(std::string_view(text)) {}

  // The base of an http or https URL without query or fragment; the host in lower case, the
  // scheme's default port dropped, the path without trailing slashes. None for any other text.
  static std::optional<ApiBase> parse(std::string_view text);

  // The OpenAI-style base: origin and path ("https://api.brastonvik.com/v1").
  const std::string& openai() const { return openai_; }
  // The Anthropic-style base, also the text the ownership markers look for: the base without a
  // trailing "/v1" ("https://api.brastonvik.com").
  const std::string& anthropic() const { return anthropic_; }
  // Scheme, host and the port when not the default ("https://api.brastonvik.com").
  const std::string& origin() const { return origin_; }
  // The host as a resolver takes it: a name, a dotted IPv4 address or an IPv6 address without
  // brackets.
  const std::string& host() const { return host_; }
  // The port, the scheme's default when none is given.
  uint16_t port() const { return port_; }

  bool operator==(const ApiBase& other) const { return openai_ == other.openai_; }

 private:
  struct Empty {};
  explicit ApiBase(Empty) {}

  std::string openai_, anthropic_, origin_, host_;
  uint16_t port_ = 443;
};

}  // namespace dure
