/*
 * Decides from the text of a path alone whether an executable lies inside an app bundle; the disk
 * is not read.
 */
#include "main/bundle.h"

#include <string>
#include <vector>

namespace dure {

namespace fs = std::filesystem;

bool is_bundle_name(const fs::path& name) {
  std::string s = name.string();
  if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos) return false;
  // "DUre.app" passes (size 8, last dot at 4), while ".app" fails because its dot is at 0.
  auto dot = s.rfind('.');
  return dot != std::string::npos && dot != 0 && s.size() - dot == 4 &&
         s.compare(dot + 1, 3, "app") == 0;
}

std::optional<fs::path> bundle_above(const fs::path& executable) {
  if (!executable.is_absolute()) return std::nullopt;
  std::vector<fs::path> parts;
  for (const auto& part : executable.relative_path()) parts.push_back(part);
  // The bundle, "Contents", "MacOS" and the executable: at least four parts below the root.
  if (parts.size() < 4) return std::nullopt;
  fs::path bundle = executable.parent_path().parent_path().parent_path();
  if (!is_bundle_name(bundle.filename())) return std::nullopt;
  return bundle;
}

std::optional<fs::path> installed_bundle(const fs::path& executable) {
  auto bundle = bundle_above(executable);
  // bundle_above checks only the depth and the bundle's name, so the folder names in between and
  // the executable's name are compared here.
  if (!bundle || *bundle / kBundleExecutable != executable) return std::nullopt;
  return bundle;
}

}  // namespace dure
