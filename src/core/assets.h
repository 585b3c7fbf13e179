#pragma once
// The page files as the app's own scheme serves them: lookup of a request path, content types,
// and the security policy completed per response (script files and inline scripts by hash,
// inline styles by a fresh nonce).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web_table.h"
#include "platform/bridge/page_source.h"

namespace dure {

using AssetResponse = PageResponse;

class Assets : public PageSource {
 public:
  // base_policy: the configured security policy ("default-src 'self'; img-src ...").
  Assets(web::Table table, std::string base_policy);

  // The file's bytes, or none when the path is not in the table.
  std::optional<std::string_view> get(std::string_view path) const override;
  // The expressions of every page followed by those of this page.
  std::vector<std::pair<web::HashKind, std::string>> hashes(std::string_view path) const;
  // The table path a request path resolves to, or none.
  std::optional<std::string> resolve(std::string_view request_path) const;
  // The whole answer to a request path.
  AssetResponse serve(std::string_view request_path) const override;

  const std::string& base_policy() const { return base_policy_; }

 private:
  web::Table table_;
  std::string base_policy_;
};

// "text/html" for .html, "text/javascript" for .js, "text/css" for .css, "image/png" for .png.
std::string content_type_for(std::string_view path);

// Completes a policy for one HTML answer: replaces each placeholder in body by its own nonce and
// adds 'self', the nonces and the expressions to script-src and style-src.
std::string complete_policy(const std::string& base_policy,
                            const std::vector<std::pair<web::HashKind, std::string>>& hashes,
                            std::string& body);

// A random unsigned 64-bit number from the system's cryptographic source.
uint64_t random_nonce();

}  // namespace dure
