#pragma once
// URL reading as browsers do it (the WHATWG URL rules): the scheme of any URL, and whole URLs of
// the special schemes http, https, ws, wss and ftp. Enough for the loopback servers, which parse
// "http://127.0.0.1" followed by a request target; a query is read with platform/form.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dure {

struct Url {
  std::string scheme;                // lower case
  std::string host;                  // serialized: domain, dotted IPv4 or "[v6]"
  std::optional<uint16_t> port;      // none for the scheme's default port
  std::string path;                  // percent-encoded, dot segments resolved, begins with "/"
  std::optional<std::string> query;  // percent-encoded, without "?"
  std::optional<std::string> fragment;
};

// The scheme of a URL text as a URL parser reads it, in lower case; none when the text has no
// valid scheme. `normalized` receives the text with surrounding blanks and control characters,
// tabs and line breaks removed and the scheme in lower case.
std::optional<std::string> url_scheme(std::string_view url, std::string* normalized = nullptr);

// The parsed URL, or none when the text is not a valid URL of a special scheme. Hosts that need
// international domain mapping (non-ASCII) are not supported and fail.
std::optional<Url> parse_url(std::string_view input);

// The URL as text: scheme, "://", host, the port when not the default, path, "?" and the query
// when present, "#" and the fragment when present. Credentials are not kept by parse_url.
std::string url_text(const Url& url);

}  // namespace dure
