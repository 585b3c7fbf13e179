/*
 * Builds the client options an image request runs with, and holds two small text helpers: the
 * wording for an answer that broke off, and the expansion of a leading tilde.
 */
#include "image/image_http.h"

#include "account/api.h"

namespace dure {

TransferOptions image_transfer_options(const ImageLimits& limits) {
  TransferOptions options;
  options.proxy = probe_env_proxy();
  options.timeout = limits.timeout;
  options.max_body = limits.max_body;
  return options;
}

std::string read_failure_text(const std::string& description) {
  return "读结果失败：" + description;
}

std::filesystem::path expand_tilde(std::string_view text, const std::filesystem::path& home) {
  // Both characters must lead: "~/a.png" is expanded, while "~" alone or "~name/a.png" stays as it
  // is.
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    std::string rest(text.substr(2));
    return home.empty() ? std::filesystem::path(rest) : home / rest;
  }
  return std::filesystem::path(std::string(text));
}

}  // namespace dure
