#pragma once
// Keeping the comments and blank lines of a YAML file whose value is written anew. The value is
// emitted whole; then every comment line and blank line of the old text goes back in front of the
// line it stood before (found by a line diff of the old text against the new one), and a line that
// did not change keeps its own bytes, a comment at its end included. The comments are the user's;
// the value is ours to write.
#include <optional>
#include <string>
#include <string_view>

#include "clients/formats/yaml_doc.h"

namespace dure {

// The lines the two texts have in common take part in the diff only up to this many cells
// (lines of one times lines of the other, after the common start and end are set aside).
inline constexpr std::size_t kYamlDiffMaxCells = 4'000'000;

// `emitted` (the value as emit_yaml wrote it) with the comments and blank lines of `old_text` put
// back. None when the old text has none of them to keep, when the changed part is too large to
// compare, or when the result would not read back as exactly `value`: the caller then writes
// what it wrote before.
std::optional<std::string> keep_yaml_comments(std::string_view old_text, std::string_view emitted,
                                              const YamlValue& value);

}  // namespace dure
