#pragma once
// The raw table of the page files compiled into the program (generated at build time from web/
// by tools/embed-web). Assets (main/assets.h) serves it; nothing else reads it.
#include <cstddef>
#include <span>
#include <string_view>

namespace dure::web {

// Fixed tokens the build puts into the pages where a per-response nonce goes; the server replaces
// each occurrence by a fresh nonce. Inline styles get the style token; the script token is
// honoured when present although the build inserts it nowhere (inline scripts go by hash).
inline constexpr const char* kStyleNoncePlaceholder = "dure-style-nonce-7c1f4a";
inline constexpr const char* kScriptNoncePlaceholder = "dure-script-nonce-7c1f4a";

enum class HashKind { Script, Style };

struct EmbeddedFile {
  std::string_view path;   // with a leading "/"
  std::string_view bytes;  // as served
};

struct PageHash {
  std::string_view page;  // an HTML file's path
  HashKind kind;
  std::string_view expression;  // "'sha256-<base64>'"
};

struct Table {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> every_page;  // one expression per script file
  std::span<const PageHash> per_page;            // the pages' own inline scripts
};

// The table built into this program.
Table embedded_table();

}  // namespace dure::web
