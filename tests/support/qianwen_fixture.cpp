#include "support/qianwen_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_env.h"

namespace dure::test {

namespace fs = std::filesystem;

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string asar_archive_raw(uint32_t header_size, uint32_t index_size, const std::string& body) {
  std::string out;
  put_u32(out, 4);
  put_u32(out, header_size);
  put_u32(out, header_size - 4);
  put_u32(out, index_size);
  return out + body;
}

std::string asar_archive(const std::string& index_text, const std::string& data) {
  const uint32_t length = static_cast<uint32_t>(index_text.size());
  const uint32_t padded = (length + 3) / 4 * 4;
  return asar_archive_raw(8 + padded, length,
                          index_text + std::string(padded - length, '\0') + data);
}

std::string asar_index(const std::string& engine_size, const std::string& engine_offset,
                       size_t before) {
  return R"({"files":{"package.json":{"size":)" + std::to_string(before) +
         R"(,"offset":"0"},"engine":{"files":{"bundle.cjs":{"size":)" + engine_size +
         R"(,"offset":)" + engine_offset + "}}}}}";
}

std::string asar_with_engine(const std::string& engine) {
  return asar_archive(asar_index(std::to_string(engine.size()), "\"16\""),
                      std::string(16, '{') + engine);
}

std::string sample_engine() {
  return "\"use strict\";\n// 千问的智能体引擎\n"
         "function isInternalLlmEnabled(){return nonEmpty(\"1\")!==void 0}\n"
         "function bindingModelWithId(modelId,getRuntimeConfig=readDefaultAgentRuntimeConfig){let "
         "b=getBinding(getRuntimeConfig);if(!b)return;return b.models[modelId]}\n"
         "async function listModels(getRuntimeConfig){let result4;"
         "let configuredModel=getDefaultModel(getRuntimeConfig);result4=toModelsListResult("
         "configuredModel?[{id:configuredModel.id,label:configuredModel.name,description:\"\","
         "coefficient:\"\",input:[...configuredModel.input]}]:[]);return result4}\n";
}

fs::path qianwen_archive_path(const fs::path& app) {
  return app /
         "Contents/Frameworks/Qianwen Framework.framework/Versions/Current/Resources/"
         "quantum_apps/cowork-agent-host.asar";
}

QianwenApp make_qianwen_app(const fs::path& folder, const std::optional<std::string>& archive,
                            bool current_is_link) {
  QianwenApp q;
  q.app = folder / "Qianwen.app";
  write_file(q.app / "Contents" / "Info.plist",
             "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "\t<key>CFBundleIdentifier</key>\n\t<string>com.alibaba.tongyi</string>\n"
             "</dict>\n</plist>\n");
  const fs::path versions = q.app / "Contents/Frameworks/Qianwen Framework.framework/Versions";
  fs::create_directories(versions / (current_is_link ? "A" : "Current") / "Resources");
  if (current_is_link) fs::create_directory_symlink("A", versions / "Current");
  q.archive = qianwen_archive_path(q.app);
  if (archive) write_file(q.archive, *archive);

  const fs::path program = q.app / "Contents" / "MacOS" / "Qianwen";
  q.env_record = program.native() + ".env";
  write_file(program,
             "#!/bin/sh\nenv | grep -E '^(QWEN_AGENT|COWORK)' | sort > \"$0.env.part\"\n"
             "mv \"$0.env.part\" \"$0.env\"\n");
  fs::permissions(program, fs::perms(0755));
  return q;
}

std::string wait_for_env_record(const QianwenApp& app) {
  wait_until([&] { return fs::exists(app.env_record); });
  return read_file(app.env_record);
}

}  // namespace dure::test
