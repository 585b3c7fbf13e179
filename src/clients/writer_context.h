#pragma once
// What a client writer is given besides the setup: the home folder, the service's origins, the
// model facts, what the catalogue knows about the other clients, and the clock. A writer reads
// nothing process-wide; everything it needs to decide comes in here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/model_facts.h"
#include "platform/api_base.h"
#include "platform/clock.h"

namespace dure {

// A question about another client of the catalogue, by its id.
using ClientProbe = std::function<bool(std::string_view client_id)>;

// One step of the write path, for tests that count or interrupt writes.
enum class WriteStep {
  temporary_written,  // the new text is on disk under a temporary name beside the file
  backup_placed,      // the backup of the file's old text is in place
  file_placed,        // the new text has replaced the file
};
using WriteObserver = std::function<void(WriteStep step, const std::filesystem::path& path)>;

struct WriterContext {
  // The user's home folder; never empty when a writer runs.
  std::filesystem::path home;
  // The service's API base: `openai()` for the OpenAI-style clients, `anthropic()` (without its
  // "/v1") for the Anthropic-style ones and the ownership markers.
  ApiBase api;
  // The service's website origin ("https://brastonvik.com").
  std::string website_origin;
  ModelFactsTable models;
  // The program of a client's desktop application, links resolved; none answers none.
  std::function<std::optional<std::filesystem::path>(std::string_view client_id)> program;
  // Whether a client is installed here; none answers no.
  ClientProbe installed;
  // Whether a client's files hold a service key now; none answers no.
  ClientProbe connected;
  // The clock backups are named with.
  Clock* clock = &dure::clock();
  // Told of every step of every write; for tests.
  WriteObserver observe;

  std::optional<std::filesystem::path> program_of(std::string_view id) const {
    return program ? program(id) : std::nullopt;
  }
  bool is_installed(std::string_view id) const { return installed && installed(id); }
  bool is_connected(std::string_view id) const { return connected && connected(id); }
};

}  // namespace dure
