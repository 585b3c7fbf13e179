/*
 * Answers page requests from a table of built-in files and gives each HTML answer its own security
 * policy. A request path is first resolved to a table path, then its bytes are copied into the
 * response. For HTML, the base policy is split into directives, the placeholders in the copied
 * body become fresh nonces, and those nonces and the page's hashes join the policy before it is
 * written out as text. The table itself is not changed, so two requests for one page get different
 * nonces.
 */
#include "core/assets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/crypto.h"

namespace dure {

Assets::Assets(web::Table table, std::string base_policy)
    : table_(table), base_policy_(std::move(base_policy)) {}

std::optional<std::string_view> Assets::get(std::string_view path) const {
  for (const auto& f : table_.files)
    if (f.path == path) return f.bytes;
  return std::nullopt;
}

std::vector<std::pair<web::HashKind, std::string>> Assets::hashes(std::string_view path) const {
  std::vector<std::pair<web::HashKind, std::string>> out;
  for (auto h : table_.every_page) out.emplace_back(web::HashKind::Script, std::string(h));
  for (const auto& h : table_.per_page)
    if (h.page == path) out.emplace_back(h.kind, std::string(h.expression));
  return out;
}

// Cuts the query and fragment, then tries the path as it is, with ".html", and as a directory. A
// request for "/" tries "/", "/.html" and "//index.html".
std::optional<std::string> Assets::resolve(std::string_view request_path) const {
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  // The table's paths begin with "/", so the last fallback is "/index.html": any unknown path
  // under the app's origin yields the main page.
  for (std::string candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    // Appending "/index.html" to "/" doubles the slash; one is dropped so that the name can match
    // the table.
    if (candidate.starts_with("//")) candidate.erase(0, 1);
    if (get(candidate)) return candidate;
  }
  return std::nullopt;
}

AssetResponse Assets::serve(std::string_view request_path) const {
  AssetResponse r;
  auto path = resolve(request_path);
  if (!path) {
    r.error = "asset not found: " + std::string(request_path);
    return r;
  }
  r.found = true;
  r.path = *path;
  r.content_type = content_type_for(*path);
  // The body must be filled before the policy is built, because complete_policy rewrites the
  // placeholders in this very copy. Resolve returns only paths that get has found, so the
  // dereference holds.
  r.body = std::string(*get(*path));
  if (r.content_type == "text/html")
    r.policy = complete_policy(base_policy_, hashes(*path), r.body);
  return r;
}

std::string content_type_for(std::string_view path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},    {".svg", "image/svg+xml"},  {".json", "application/json"},
      {".jpg", "image/jpeg"},   {".webp", "image/webp"},    {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

uint64_t random_nonce() {
  auto bytes = random_bytes(sizeof(uint64_t));
  // Throws instead of returning a fixed number, since a predictable nonce would protect nothing.
  if (!bytes) throw std::runtime_error("no random bytes for a nonce");
  uint64_t n = 0;
  std::memcpy(&n, bytes->data(), sizeof n);
  return n;
}

namespace {

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits at semicolons, then at white space: "default-src 'self'; img-src 'self' data:" gives
// default-src with one source and img-src with two. Empty parts are dropped and the order is kept.
Directives parse_policy(const std::string& policy) {
  Directives out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::vector<std::string> words;
    size_t i = start;
    while (i < end) {
      while (i < end && std::isspace(static_cast<unsigned char>(policy[i]))) ++i;
      size_t j = i;
      while (j < end && !std::isspace(static_cast<unsigned char>(policy[j]))) ++j;
      if (j > i) words.emplace_back(policy.substr(i, j - i));
      i = j;
    }
    if (!words.empty()) {
      std::string name = words.front();
      words.erase(words.begin());
      out.emplace_back(std::move(name), std::move(words));
    }
    start = end + 1;
  }
  return out;
}

// Replaces each occurrence of token by a fresh nonce; the nonces in page order.
std::vector<std::string> replace_placeholders(std::string& body, const char* token) {
  std::vector<std::string> nonces;
  const size_t len = std::strlen(token);
  for (size_t pos = body.find(token); pos != std::string::npos; pos = body.find(token, pos)) {
    std::string n = std::to_string(random_nonce());
    body.replace(pos, len, n);
    // Continues behind the inserted digits, so replaced text is not scanned again.
    pos += n.size();
    nonces.push_back(std::move(n));
  }
  return nonces;
}

void add_sources(Directives& d, const std::string& name, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& expressions) {
  // With nothing to add, the directive is left as it was; if it is absent, default-src goes on
  // governing that kind of content.
  if (nonces.empty() && expressions.empty()) return;
  auto it = std::find_if(d.begin(), d.end(), [&](const auto& e) { return e.first == name; });
  if (it == d.end()) it = d.insert(d.end(), {name, {}});
  auto& sources = it->second;
  // A directive of its own replaces default-src for its kind instead of extending it, so 'self'
  // has to be named here or the app's own files would be blocked.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.push_back("'self'");
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (const auto& e : expressions) sources.push_back(e);
}

}  // namespace

std::string complete_policy(const std::string& base_policy,
                            const std::vector<std::pair<web::HashKind, std::string>>& hashes,
                            std::string& body) {
  Directives d = parse_policy(base_policy);
  std::vector<std::string> script_expr, style_expr;
  for (const auto& [kind, expr] : hashes)
    (kind == web::HashKind::Script ? script_expr : style_expr).push_back(expr);
  add_sources(d, "script-src", replace_placeholders(body, web::kScriptNoncePlaceholder),
              script_expr);
  add_sources(d, "style-src", replace_placeholders(body, web::kStyleNoncePlaceholder), style_expr);
  std::string out;
  for (const auto& [name, sources] : d) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
  }
  return out;
}

}  // namespace dure
