#pragma once
// The operations a configurable client's writer offers, as the catalogue holds them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clients/setup_links.h"
#include "clients/writer_context.h"
#include "platform/result.h"

namespace dure {

// One service key a client is set up with, and how many of the service's models it has
// configured for that key.
struct KeyUse {
  std::string key;
  uint64_t models = 0;
  bool operator==(const KeyUse&) const = default;
};

// (context, Setup) -> the message shown to the user, or an error text.
using ApplyOp = std::function<Result<std::string>(const WriterContext& ctx, const Setup& setup)>;
// (context) -> the service keys the client holds now; empty when it holds none or its files
// cannot be read. Never fails.
using ReadOp = std::function<std::vector<KeyUse>(const WriterContext& ctx)>;
// (context) -> the message shown to the user, or an error text.
using RestoreOp = std::function<Result<std::string>(const WriterContext& ctx)>;

// What the start-up repair pass does for one client, step by step; a step the client has no part
// in stays empty. Each brings what an earlier version wrote up to date and leaves a file that
// needs nothing untouched.
struct RepairOp {
  using Step = std::function<Status(const WriterContext& ctx)>;
  // Reasoning-level expressions of an older form.
  Step expressions;
  // Context windows still at the old default; every problem met, none when all went well.
  std::function<std::vector<std::string>(const WriterContext& ctx)> windows;
  // Hooks still on the tool-use events: the current ones in their place.
  Step hooks;
  // Whether the image tool's entry is there already, and the step that adds it.
  std::function<bool(const WriterContext& ctx)> image_present;
  Step image_install;
};

}  // namespace dure
