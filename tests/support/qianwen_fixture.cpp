/*
 * Builds archives as byte strings from the inside out: an engine text gets an index naming its
 * size and offset, then the four leading numbers, and the result is written into an application
 * folder beside a shell script. Nothing here reads an archive back or checks it, so sizes and
 * offsets go in just as the caller gives them. The script and wait_for_env_record meet in one
 * file: a test starts the program, then waits for that file and reads it.
 */
#include "support/qianwen_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_env.h"

namespace dure::test {

namespace fs = std::filesystem;

namespace {

// Lowest byte first whatever the machine's own order: 4 becomes the bytes 04 00 00 00.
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
  // Rounds up to a multiple of four: an index of 5 bytes gives (5 + 3) / 4 * 4 = 8, so three zero
  // bytes follow it, and H is 16. The data then starts at 8 + 16 = 24, after 16 bytes of numbers
  // and 8 of index.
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
  // The 16 here, the 16 filler bytes below and the default of `before` in asar_index must change
  // together, or the index points beside the engine. The offset carries its own quotes because it
  // is a JSON string, while the size is a number.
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

QianwenApp make_qianwen_app(const fs::path& folder, const std::optional<std::string>& archive,
                            bool linked) {
  QianwenApp q;
  q.app = folder / "Qianwen";
  q.program = q.app / "qianwen";
  q.archive = q.app / "quantum_apps" / "cowork-agent-host.asar";
  fs::create_directories(q.archive.parent_path());
  if (archive) write_file(q.archive, *archive);

  q.env_record = q.program.native() + ".env";
  // The script writes to a ".part" file and renames it, so a test that sees the record exist never
  // reads half of it.
  write_file(q.program,
             "#!/bin/sh\nenv | grep -E '^(QWEN_AGENT|COWORK)' | sort > \"$0.env.part\"\n"
             "mv \"$0.env.part\" \"$0.env\"\n");
  fs::permissions(q.program, fs::perms(0755));
  q.command = q.program;
  if (linked) {
    q.command = folder / "bin" / "qianwen";
    fs::create_directories(q.command.parent_path());
    fs::create_symlink(q.program, q.command);
  }
  return q;
}

fs::path qianwen_program_in(const fs::path& home) {
  return home / "Applications" / "Qianwen" / "qianwen";
}

std::string wait_for_env_record(const QianwenApp& app) {
  wait_until([&] { return fs::exists(app.env_record); });
  return read_file(app.env_record);
}

}  // namespace dure::test
