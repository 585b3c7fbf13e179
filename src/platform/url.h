#pragma once
// The app's one URL parser, reading as browsers do (the WHATWG URL rules): the scheme of any URL,
// whole URLs of the special schemes http, https, ws, wss and ftp, and URLs of other schemes that
// have a host ("dure://app/", "socks5://host:1080"). The loopback servers, the HTTP client's
// checks, and the page origins of both shells all read URLs here; a query is read with
// platform/form.h.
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

// Any URL with a host part ("scheme://"): special schemes as parse_url reads them, other schemes
// by the rules for them (the host kept as written, controls and non-ASCII percent-encoded, maybe
// empty; only "/" separates segments; the path may be empty; every port kept). None for a URL
// without "//" after the scheme (such as "mailto:x") and for "file" URLs.
std::optional<Url> parse_any_url(std::string_view input);

// A page's origin as the web engine names it: scheme, "://", host, and ":" and the port when not
// the scheme's default; "null" for a text that is no URL or has no host. The shells name each
// window's origin with it, and the page bridge compares it with the app's own.
std::string url_origin(std::string_view url);
std::string url_origin(const Url& url);

// The URL as text: scheme, "://", host, the port when not the default, path, "?" and the query
// when present, "#" and the fragment when present. Credentials are not kept by parse_url.
std::string url_text(const Url& url);

}  // namespace dure
