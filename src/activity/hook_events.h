#pragma once
// The "/hook" route: turns what the clients' hook commands and the DeepSeek Harness plugin post
// into an AgentEvent, or into nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "activity/agent_event.h"
#include "platform/url.h"

namespace dure {

// The event of one report on "/hook", with `at` set to the connection id; none when the report
// is dropped (unknown client, no session).
std::optional<AgentEvent> route_hook_report(const Url& url, std::string_view body,
                                            uint64_t connection_id);

// The decoded value of the first query pair with this decoded name; empty when there is none.
std::string hook_query_param(const Url& url, std::string_view name);

std::optional<AgentEvent> parse_hook_event(const std::string& client, const std::string& event,
                                           std::string_view body);

// A three-digit HTTP error status (400..599) at the start of a text, followed by white space or
// ":"; none otherwise.
std::optional<uint16_t> status_prefix(std::string_view text);

// The JSON text with every lone surrogate escape (half of a pair cut apart) replaced by the
// escape of U+FFFD, so that the rest of the body still reads as JSON.
std::string repair_lone_surrogates(std::string_view json_text);

}  // namespace dure
