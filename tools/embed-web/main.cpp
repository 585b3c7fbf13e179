// embed-web: compiles the page files under a folder into a C++ table for the app's own scheme.
//
//   embed-web WEB_DIR OUT_CPP
//
// Every file becomes an entry keyed by its path with a leading "/". HTML pages get the style
// nonce placeholder on each inline <style> element, so the server can admit them per response;
// the source expressions ('sha256-<base64>') of every script file and of each page's inline
// scripts are computed from the bytes that will be served.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/web_table.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string source_expression(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// True when the text at pos opens the element `name` ("<style" followed by a blank, "/" or ">").
bool opens(const std::string& lowered, size_t pos, const std::string& name) {
  if (lowered.compare(pos, name.size() + 1, "<" + name) != 0) return false;
  size_t after = pos + name.size() + 1;
  if (after >= lowered.size()) return false;
  char c = lowered[after];
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

struct Page {
  std::string served;                      // the page with the placeholders inserted
  std::vector<std::string> inline_hashes;  // one per inline script, in page order
};

// Inserts the style placeholder into every inline <style> tag and hashes the text of every
// <script> element without a src attribute. Comments are skipped.
Page prepare_page(const std::string& html) {
  Page page;
  std::string lowered = lower(html);
  std::string out;
  size_t i = 0;
  const std::string nonce_attr =
      std::string(" nonce=\"") + dure::web::kStyleNoncePlaceholder + "\"";
  while (i < html.size()) {
    if (lowered.compare(i, 4, "<!--") == 0) {
      size_t end = lowered.find("-->", i + 4);
      end = end == std::string::npos ? html.size() : end + 3;
      out.append(html, i, end - i);
      i = end;
      continue;
    }
    if (opens(lowered, i, "style")) {
      out.append(html, i, 6);
      out += nonce_attr;
      i += 6;
      continue;
    }
    if (opens(lowered, i, "script")) {
      size_t tag_end = lowered.find('>', i);
      if (tag_end == std::string::npos) break;
      std::string tag = lowered.substr(i, tag_end - i);
      size_t close = lowered.find("</script", tag_end + 1);
      if (close == std::string::npos) close = html.size();
      bool has_src = tag.find(" src") != std::string::npos ||
                     tag.find("\tsrc") != std::string::npos ||
                     tag.find("\nsrc") != std::string::npos;
      if (!has_src)
        page.inline_hashes.push_back(
            source_expression(html.substr(tag_end + 1, close - tag_end - 1)));
      out.append(html, i, close - i);
      i = close;
      continue;
    }
    out += html[i++];
  }
  page.served = std::move(out);
  return page;
}

std::string cpp_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      o += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o += buf;
    }
  }
  return o + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "0};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed-web WEB_DIR OUT_CPP\n";
    return 2;
  }
  fs::path root = argv[1];
  std::vector<std::string> paths;
  if (fs::is_directory(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), root).generic_string();
      if (rel.empty() || rel[0] == '.' || rel.find("/.") != std::string::npos) continue;
      // web/src holds the sources that built files (app.js) are joined from; they are not served.
      if (rel.starts_with("src/")) continue;
      paths.push_back("/" + rel);
    }
  }
  std::sort(paths.begin(), paths.end());

  struct Entry {
    std::string path, bytes;
    std::vector<std::string> inline_hashes;
  };
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  for (const auto& p : paths) {
    std::string bytes = read_all(root / p.substr(1));
    Entry e{p, bytes, {}};
    std::string ext = lower(fs::path(p).extension().string());
    if (ext == ".html" || ext == ".htm") {
      Page page = prepare_page(bytes);
      e.bytes = std::move(page.served);
      e.inline_hashes = std::move(page.inline_hashes);
    } else if (ext == ".js" || ext == ".mjs") {
      script_hashes.push_back(source_expression(bytes));
    }
    entries.push_back(std::move(e));
  }

  std::ostringstream out;
  out << "// Generated by embed-web from the page folder. Do not edit.\n"
      << "#include \"core/web_table.h\"\n\nnamespace dure::web {\nnamespace {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    write_bytes(out, "f" + std::to_string(i), entries[i].bytes);
  out << "const EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    out << "  {" << cpp_string(entries[i].path) << ", {reinterpret_cast<const char*>(f" << i
        << "), " << entries[i].bytes.size() << "}},\n";
  out << "  {{}, {}}};\n";
  out << "const std::string_view kEveryPage[] = {\n";
  for (const auto& h : script_hashes) out << "  " << cpp_string(h) << ",\n";
  out << "  {}};\n";
  out << "const PageHash kPageHashes[] = {\n";
  for (const auto& e : entries)
    for (const auto& h : e.inline_hashes)
      out << "  {" << cpp_string(e.path) << ", HashKind::Script, " << cpp_string(h) << "},\n";
  out << "  {{}, HashKind::Script, {}}};\n";
  out << "}  // namespace\n\n"
      << "Table embedded_table() {\n"
      << "  return {{kFiles, " << entries.size() << "}, {kEveryPage, " << script_hashes.size()
      << "}, {kPageHashes, sizeof(kPageHashes) / sizeof(kPageHashes[0]) - 1}};\n"
      << "}\n\n}  // namespace dure::web\n";

  // Rewrite only on change so an unchanged page folder rebuilds nothing.
  std::string text = out.str();
  fs::path target = argv[2];
  if (fs::exists(target) && read_all(target) == text) return 0;
  fs::create_directories(target.parent_path());
  std::ofstream f(target, std::ios::binary | std::ios::trunc);
  f << text;
  return f ? 0 : 1;
}
