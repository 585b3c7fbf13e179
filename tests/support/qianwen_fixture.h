#pragma once
// Qianwen for tests: agent archives in the layout the real one has, made by our own generator,
// and an application tree around one (Info.plist with the bundle identifier, the framework's
// "Versions/Current" as a link or as a plain folder, and a program that writes its environment
// to a file).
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

// The path of the agent archive inside an application.
std::filesystem::path qianwen_archive_path(const std::filesystem::path& app);

struct QianwenApp {
  std::filesystem::path app;
  std::filesystem::path archive;
  // Where the program writes the variables it was started with, sorted, one per line.
  std::filesystem::path env_record;
};

// "Qianwen.app" in the folder, with the archive's bytes (none: no archive at all).
QianwenApp make_qianwen_app(const std::filesystem::path& folder,
                            const std::optional<std::string>& archive, bool current_is_link);

// The recorded variables once the program wrote them; empty when it did not within the bound that
// ends a hung test.
std::string wait_for_env_record(const QianwenApp& app);

}  // namespace dure::test
