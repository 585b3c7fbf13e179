/*
 * Wraps the YAML parser and emitter so that a failure is recorded against the running test, which
 * then carries on with a default value or an empty string; keys_of lists a mapping's keys in entry
 * order.
 */
#pragma once
// Helpers shared by the YAML tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/formats/yaml_doc.h"

namespace dure::test {

inline YamlValue parse_ok(const std::string& text) {
  auto parsed = parse_yaml(text);
  EXPECT_TRUE(parsed.ok()) << text << "\n" << parsed.error();
  return parsed.ok() ? *parsed : YamlValue();
}

inline std::string emit_ok(const YamlValue& value) {
  auto text = emit_yaml(value);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::string();
}

inline std::vector<std::string> keys_of(const YamlValue& mapping) {
  std::vector<std::string> keys;
  for (const auto& entry : mapping.entries()) keys.push_back(entry.key.text());
  return keys;
}

}  // namespace dure::test
