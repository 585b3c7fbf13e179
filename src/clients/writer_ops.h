#pragma once
// The three operations a configurable client's writer offers, as the catalogue holds them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clients/setup_links.h"
#include "platform/result.h"

namespace dure {

// One service key a client is set up with, and how many of the service's models it has
// configured for that key.
struct KeyUse {
  std::string key;
  uint64_t models = 0;
  bool operator==(const KeyUse&) const = default;
};

// (home folder, Setup) -> the message shown to the user, or an error text.
using ApplyOp = std::function<Result<std::string>(const std::filesystem::path& home, const Setup& setup)>;
// (home folder) -> the service keys the client holds now; empty when it holds none or its files
// cannot be read. Never fails.
using ReadOp = std::function<std::vector<KeyUse>(const std::filesystem::path& home)>;
// (home folder) -> the message shown to the user, or an error text.
using RestoreOp = std::function<Result<std::string>(const std::filesystem::path& home)>;

}  // namespace dure
