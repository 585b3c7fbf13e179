/*
 * Splits one base URL into its derived forms. Both constructors go through parse, which fills
 * every field from the parsed URL.
 */
#include "platform/api_base.h"

#include "platform/url.h"

namespace dure {

namespace {

constexpr std::string_view kService = "https://api.brastonvik.com/v1";

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Removes one suffix at most: "/api/v1" gives "/api", while "/v10" stays.
std::string_view without_v1(std::string_view base) {
  constexpr std::string_view kV1 = "/v1";
  if (base.ends_with(kV1)) base.remove_suffix(kV1.size());
  return base;
}

}  // namespace

ApiBase::ApiBase() : ApiBase(kService) {}

ApiBase::ApiBase(std::string_view text) {
  if (std::optional<ApiBase> parsed = parse(text)) {
    *this = std::move(*parsed);
    return;
  }
  // The host stays empty and the port 443 here.
  openai_ = anthropic_ = origin_ = std::string(without_trailing_slashes(text));
}

std::optional<ApiBase> ApiBase::parse(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() ||
      url->query || url->fragment)
    return std::nullopt;
  // The Empty constructor is needed because the default one calls parse itself and would recurse
  // without end.
  ApiBase base{Empty{}};
  base.origin_ = url_origin(*url);
  const std::string_view path = without_trailing_slashes(url->path);
  base.openai_ = base.origin_ + std::string(path);
  base.anthropic_ = base.origin_ + std::string(without_v1(path));
  base.host_ = url->host;
  // Strips IPv6 brackets: "[::1]" becomes "::1".
  if (base.host_.size() > 2 && base.host_.front() == '[')
    base.host_ = base.host_.substr(1, base.host_.size() - 2);
  base.port_ = url->port ? *url->port : url->scheme == "http" ? 80 : 443;
  return base;
}

}  // namespace dure
