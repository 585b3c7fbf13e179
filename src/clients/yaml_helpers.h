#pragma once
// YAML helpers the client writers share: the Hermes text merge that keeps the user's own lines,
// the map-entry accessor, the protection of DeepSeek Harness's "!!js" tags across a read and a
// write, and the image-tool entries of Hermes and DeepSeek Harness.
#include <filesystem>
#include <string>
#include <string_view>

#include "clients/formats/yaml_doc.h"
#include "clients/writer_context.h"
#include "platform/result.h"

namespace dure {

// The refusal of a config.yaml whose layout the merge cannot keep.
inline constexpr std::string_view kHermesLayoutError =
    "config.yaml 的写法特殊，没敢改；把它发给客服看看";

// Hermes's config.yaml text (without byte-order mark) with its top-level blocks providers, model
// and mcp_servers taken out and the root's own versions appended in that order. Every other line
// stays byte for byte. Fails with kHermesLayoutError when the result would not read back as the
// root, with the YAML writer's error when the blocks cannot be written.
Result<std::string> merge_hermes_yaml(std::string_view text, const YamlValue& root);

// merge_hermes_yaml, then write_config_file of the result; the file is untouched on any failure.
Status merge_hermes_yaml_text(const WriterContext& ctx, const std::filesystem::path& path,
                              std::string_view text, const YamlValue& root);

// The mapping under the key, which exists afterwards: a missing key is appended with an empty
// mapping, a value that is not a mapping (looked at through its tag) is replaced in its place by
// an empty one. A value that is not a mapping itself becomes an empty mapping first.
YamlValue& yaml_map_entry(YamlValue& mapping, std::string_view key);

// Appends one line (without its line break) and a line feed to out: a comment line unchanged,
// any other line with every "!!js" replaced by "!bvjs", a local tag the YAML layer carries through.
void protect_js_tag_line(std::string& out, std::string_view line);

// The whole text through protect_js_tag_line, split at line feeds (a carriage return before a
// line feed is dropped); the result always ends with a line feed.
std::string protect_js_tags(std::string_view text);

// Every "!bvjs" back to "!!js".
std::string restore_js_tags(std::string_view text);

// Sets mcp_servers."brastonvik-image" of Hermes's root mapping to the image-tool entry.
Status install_hermes_mcp(YamlValue& root);

// Whether a DeepSeek Harness patch item carries the helper's image-tool entry.
bool has_dsh_image_entry(const YamlValue& item);

// Removes every image-tool item from a patch list and appends one new one at its end. Fails with
// "格式不认识" when the list is not a sequence.
Status install_dsh_mcp(YamlValue& items);

}  // namespace dure
