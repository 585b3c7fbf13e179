// json_objects --make <file> <projects>: writes a ~/.claude.json whose "projects" hold one entry
// per project the user opened (about 100 bytes each: 10,000 make 1 MB). json_objects
// <plain|ordered|program> <file>: one pass over the file, printing its time in ms:
//   plain    parse with nlohmann::json (members sorted, hashed nowhere: the baseline);
//   ordered  parse, edit and write with nlohmann::ordered_json (members kept in order, found by
//            walking them);
//   program  parse, edit and write with the program's Json (members kept in order, indexed).
// The edit is what connecting Claude Code does to the file: a few members looked up and set
// at the top and in "projects", then the whole file written back with two-space indentation.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/json.h"

namespace {

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int make(const char* path, size_t count) {
  dure::Json doc = {{"numStartups", 412},
                    {"installMethod", "global"},
                    {"autoUpdates", true},
                    {"hasCompletedOnboarding", false},
                    {"projects", dure::Json::object()}};
  dure::Json& projects = doc["projects"];
  for (size_t i = 0; i < count; ++i)
    projects["/Users/lin/code/p" + std::to_string(i)] = {{"allowedTools", dure::Json::array()},
                                                         {"hasTrustDialogAccepted", true}};
  std::ofstream(path, std::ios::binary) << doc.dump(2) << "\n";
  return 0;
}

template <class J>
size_t parse_edit_write(const std::string& text) {
  J doc = J::parse(text);
  bool oauth = doc.contains("oauthAccount");
  doc["hasCompletedOnboarding"] = true;
  J& projects = doc["projects"];
  std::string last = "/Users/lin/code/p" + std::to_string(projects.size() - 1);
  if (projects.contains(last)) projects[last]["hasTrustDialogAccepted"] = !oauth;
  projects["/Users/lin/code/new"] = {{"allowedTools", J::array()}};
  doc.erase("customApiKeyResponses");
  return doc.dump(2).size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return make(argv[2], std::stoul(argv[3]));
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: json_objects --make <file> <projects> | <plain|ordered|program> <file>\n");
    return 2;
  }
  const std::string how = argv[1];
  const std::string text = read(argv[2]);
  auto start = std::chrono::steady_clock::now();
  size_t out = 0;
  if (how == "plain") {
    out = nlohmann::json::parse(text).size();
  } else if (how == "ordered") {
    out = parse_edit_write<nlohmann::ordered_json>(text);
  } else if (how == "program") {
    out = parse_edit_write<dure::Json>(text);
  } else {
    return 2;
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %zu\n", ms, out);
  return 0;
}
