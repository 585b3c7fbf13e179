#pragma once
// The app's own pages as a shell serves them from the app's scheme: the app builds them into the
// program and hands them to the shell through this interface.
#include <optional>
#include <string>
#include <string_view>

namespace dure {

struct PageResponse {
  bool found = false;
  std::string path;                   // the file served
  std::string content_type;           // from the extension
  std::string body;                   // placeholders replaced by this response's nonces
  std::optional<std::string> policy;  // Content-Security-Policy, for HTML answers
  std::string error;                  // "asset not found: <path>" when nothing was found
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  // The file's bytes, or none when the path ("/index.html") is not built in.
  virtual std::optional<std::string_view> get(std::string_view path) const = 0;
  // The whole answer to a request path.
  virtual PageResponse serve(std::string_view request_path) const = 0;
};

// Whether a window of the app's own pages may show this page ("index.html"): only a page that is
// built in, so a lookup never falls back to the main page in the wrong window.
inline bool page_built_in(const PageSource* pages, const std::string& page) {
  return pages && pages->get("/" + page).has_value();
}

}  // namespace dure
