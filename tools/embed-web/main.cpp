// embed-web: compiles the page files under a folder into a C++ table for the app's own scheme.
//
//   embed-web WEB_DIR OUT_CPP [OUT_DIR]
//
// Every file becomes an entry keyed by its path with a leading "/". The scripts under
// WEB_DIR/src/<name>/*.js are joined in name order into one served script "/<name>.js", each
// with the sources of WEB_DIR/src/shared/; the sources themselves are not served. HTML pages get
// the style nonce placeholder on each inline <style> element, so the server can admit them per
// response; the source expressions ('sha256-<base64>') of every script file and of each page's
// inline scripts are computed from the bytes that will be served. With OUT_DIR, the served files
// are also written there as they are built (pages without the placeholder), for the page tests
// that load them in a browser.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

// The .js files directly in a folder, by file name.
std::vector<std::string> scripts_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string file = e.path().filename().string();
    if (e.is_regular_file() && file[0] != '.' && file.ends_with(".js")) out.push_back(file);
  }
  return out;
}

// The scripts joined from WEB_DIR/src/<name>/*.js: served path -> text. The sources of
// WEB_DIR/src/shared/ (the bridge every page talks through, ...) are joined into each of them
// too, all in name order, so a shared source's number places it among a page's own. Each source
// follows a blank line and a line naming it; a source without a final line feed gets one. False
// (with the reason on stderr) when a page's source has the name of a shared one.
bool joined_scripts(const fs::path& root, std::map<std::string, std::string>& out) {
  fs::path src = root / "src";
  if (!fs::is_directory(src)) return true;
  const std::string kShared = "shared";
  std::vector<std::string> shared = scripts_in(src / kShared);
  for (const auto& dir : fs::directory_iterator(src)) {
    std::string name = dir.path().filename().string();
    if (!dir.is_directory() || name.empty() || name[0] == '.' || name == kShared) continue;
    std::vector<std::string> own = scripts_in(dir.path());
    if (own.empty()) continue;
    // file name -> the folder under src it comes from
    std::map<std::string, std::string> parts;
    for (const auto& file : own) parts[file] = name;
    for (const auto& file : shared) {
      if (parts.count(file)) {
        std::cerr << "embed-web: src/" << name << "/" << file << " has the name of src/" << kShared
                  << "/" << file << "; rename one of them\n";
        return false;
      }
      parts[file] = kShared;
    }
    std::string text = "// Joined by embed-web from web/src/" + name + "/*.js" +
                       (shared.empty() ? "" : " and web/src/" + kShared + "/*.js") +
                       " at build time: edit those, not this file.\n";
    for (const auto& [file, from] : parts) {
      std::string bytes = read_all(src / from / file);
      text += "\n// ---- " + (from == kShared ? kShared + "/" : "") + file + "\n" + bytes;
      if (!bytes.empty() && bytes.back() != '\n') text += '\n';
    }
    out["/" + name + ".js"] = std::move(text);
  }
  return true;
}

// Writes the file only when its bytes differ, so an unchanged page folder rebuilds nothing.
bool write_if_changed(const fs::path& target, const std::string& bytes) {
  if (fs::exists(target) && read_all(target) == bytes) return true;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::ofstream f(target, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

// Makes OUT_DIR hold exactly the served files: writes the changed ones, removes the rest.
bool stage(const fs::path& dir, const std::map<std::string, std::string>& files) {
  bool ok = true;
  for (const auto& [path, bytes] : files) ok = write_if_changed(dir / path.substr(1), bytes) && ok;
  std::vector<fs::path> stale;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_directory()) continue;
      std::string rel = "/" + fs::relative(e.path(), dir).generic_string();
      if (!files.count(rel)) stale.push_back(e.path());
    }
  }
  std::error_code ec;
  for (const auto& p : stale) fs::remove(p, ec);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: embed-web WEB_DIR OUT_CPP [OUT_DIR]\n";
    return 2;
  }
  fs::path root = argv[1];
  // Served path -> bytes as they are in the folder (joined scripts included).
  std::map<std::string, std::string> files;
  if (fs::is_directory(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), root).generic_string();
      if (rel.empty() || rel[0] == '.' || rel.find("/.") != std::string::npos) continue;
      // web/src holds the sources that served scripts are joined from; they are not served.
      if (rel.starts_with("src/")) continue;
      files["/" + rel] = read_all(e.path());
    }
  }
  std::map<std::string, std::string> joined;
  if (!joined_scripts(root, joined)) return 1;
  for (auto& [path, text] : joined) {
    if (files.count(path)) {
      std::cerr << "embed-web: " << path.substr(1) << " is built from src"
                << path.substr(0, path.size() - 3) << "/*.js; remove the file of that name\n";
      return 1;
    }
    files[path] = std::move(text);
  }

  struct Entry {
    std::string path, bytes;
    std::vector<std::string> inline_hashes;
  };
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  for (const auto& [p, bytes] : files) {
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

  if (argc == 4 && !stage(argv[3], files)) return 1;
  return write_if_changed(argv[2], out.str()) ? 0 : 1;
}
