#pragma once
// One report of agent activity, as the main page receives it in the event "agent".
#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/json.h"

namespace dure {

struct AgentEvent {
  std::string source;  // "hook" or "api"
  std::string client;
  std::string event;
  std::optional<std::string> session;
  std::optional<std::string> tool;
  std::optional<std::string> model;
  std::optional<uint16_t> status;
  std::optional<std::string> error;
  std::optional<std::string> detail;
  std::optional<std::string> request;
  uint64_t at = 0;  // Unix milliseconds
};

// The event as the pages read it: keys in field order, absent fields left out.
Json agent_event_json(const AgentEvent& event);

// Sends "agent" to the app's own windows. Failures are dropped: the page folds later events.
void emit_agent_event(App& app, const AgentEvent& event);

// Sends "inflight" with the count to the app's own windows.
ShellResult emit_inflight(App& app, uint64_t count);

}  // namespace dure
