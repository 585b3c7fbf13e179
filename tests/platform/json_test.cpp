#include "platform/json.h"

#include <gtest/gtest.h>

namespace dure {
namespace {

std::string nested(int levels, const std::string& inside = "") {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

TEST(OutsideJson, NestingIsLimitedAndStringsDoNotCount) {
  struct Case {
    const char* what;
    std::string text;
    std::string outcome;  // the value written back, or the error
  } cases[] = {
      {"at the limit", nested(256), nested(256)},
      {"one level more", nested(257), "nested deeper than 256 levels"},
      {"objects count too", R"({"a":)" + nested(254, "{}") + "}",
       R"({"a":)" + nested(254, "{}") + "}"},
      {"objects beyond", R"({"a":)" + nested(255, "{}") + "}", "nested deeper than 256 levels"},
      {"brackets in strings", R"({"a":")" + std::string(1000, '[') + R"("})",
       R"({"a":")" + std::string(1000, '[') + R"("})"},
      {"an escaped quote keeps the string open", R"(["\"[[[[", 1])", R"(["\"[[[[",1])"},
      {"deep and cut short", std::string(100000, '['), "nested deeper than 256 levels"},
      {"not JSON", "{a:1}", "not JSON"},
      {"closing brackets alone", "]]]", "not JSON"},
  };
  for (const auto& c : cases) {
    Result<Json> r = read_outside_json(c.text);
    EXPECT_EQ(r ? r->dump() : r.error(), c.outcome) << c.what;
  }
  // The other JSON type of the program (hook bodies) reads the same way.
  EXPECT_FALSE(read_outside_json<nlohmann::json>(nested(100000)));
  EXPECT_EQ(read_outside_json<nlohmann::json>(R"({"b":1,"a":2})")->dump(), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace dure
