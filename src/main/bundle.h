#pragma once
// The installable form of the helper: a bundle folder "<name>.app" that holds the executable as
// "Contents/MacOS/bv-helper". Update and move act on that folder; a build that does not lie in
// such a layout is never updated or moved.
#include <filesystem>
#include <optional>

namespace dure {

inline constexpr const char* kBundleExecutable = "Contents/MacOS/bv-helper";

// Whether a file name is a plain name whose extension is exactly "app": the part after its last
// dot, where that dot is not the first character, is "app" (case-sensitive).
bool is_bundle_name(const std::filesystem::path& name);

// The folder three levels above the executable (executable, "MacOS", "Contents", bundle) when it
// exists as a level and has a bundle name; none otherwise.
std::optional<std::filesystem::path> bundle_above(const std::filesystem::path& executable);

// bundle_above, and the executable is exactly the bundle's "Contents/MacOS/bv-helper": a bundle
// an update may replace.
std::optional<std::filesystem::path> installed_bundle(const std::filesystem::path& executable);

}  // namespace dure
