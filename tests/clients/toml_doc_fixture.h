#pragma once
#include <stdexcept>
#include <string>
#include <utility>

#include "clients/formats/toml_doc.h"

namespace dure::test {

// The document of a text the test expects to parse; an exception (a failed test) where it does not.
inline TomlDoc must_parse(const std::string& text) {
  auto doc = TomlDoc::parse(text);
  if (!doc) throw std::runtime_error("does not parse: " + doc.error());
  return std::move(*doc);
}

}  // namespace dure::test
