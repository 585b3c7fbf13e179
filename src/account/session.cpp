#include "account/session.h"

#include <fstream>
#include <sstream>

namespace dure {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::optional<std::string> read_session_file(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "session", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  text = text.substr(b, e - b);
  if (text.size() < kLoginTokenPrefix.size() || text.compare(0, kLoginTokenPrefix.size(), kLoginTokenPrefix) != 0)
    return std::nullopt;
  return text;
}

}  // namespace dure
