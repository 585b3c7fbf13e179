#pragma once
// Qianwen for tests: agent archives in the layout the real one has, made by our own generator,
// and an application folder around one (the program, which writes its environment to a file,
// and the archive beside it), named directly or through a link in another folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dure::test {

// Four little-endian 32-bit numbers (4, H, H - 4, L), the index text of L bytes padded to a
// multiple of four, then the files' data, which starts at 8 + H.
std::string asar_archive(const std::string& index_text, const std::string& data);
// The four numbers for the given H and L followed by the body as it is, for archives that lie
// about their sizes.
std::string asar_archive_raw(uint32_t header_size, uint32_t index_size, const std::string& body);

// An index with a file "package.json" of `before` bytes at offset 0 and the engine
// "engine/bundle.cjs" after it, with `size` and `offset` as given (JSON values as text).
std::string asar_index(const std::string& engine_size, const std::string& engine_offset,
                       size_t before = 16);
// A whole archive holding the engine text after a 16-byte file.
std::string asar_with_engine(const std::string& engine);

// An engine text that holds each of the three texts the patch looks for exactly once.
std::string sample_engine();

struct QianwenApp {
  std::filesystem::path app;      // the application's folder
  std::filesystem::path program;  // the program in it
  std::filesystem::path command;  // what a desktop entry names: the program, or a link to it
  std::filesystem::path archive;
  // Where the program writes the variables it was started with, sorted, one per line.
  std::filesystem::path env_record;
};

// The application "Qianwen" in the folder, with the archive's bytes (none: no archive at all);
// with `linked`, the command is a link "bin/qianwen" in the folder.
QianwenApp make_qianwen_app(const std::filesystem::path& folder,
                            const std::optional<std::string>& archive, bool linked);
// Where make_qianwen_app(home / "Applications", ...) puts the program.
std::filesystem::path qianwen_program_in(const std::filesystem::path& home);

// The recorded variables once the program wrote them; empty when it did not within the bound that
// ends a hung test.
std::string wait_for_env_record(const QianwenApp& app);

}  // namespace dure::test
