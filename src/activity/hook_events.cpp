#include "activity/hook_events.h"

#include <array>

#include "clients/catalogue.h"
#include "platform/form.h"
#include "platform/text.h"

namespace dure {

namespace {

using BodyJson = nlohmann::json;

constexpr size_t kFieldChars = 80;
constexpr size_t kErrorChars = 200;
constexpr size_t kWorkBuddyMaxChars = 300;

// The hook traits of a client whose reports are taken; none for any other name.
const HookTraits* reporting_client(const std::string& id) {
  const Client* row = find_client(id);
  return row && row->traits.hooks.reports ? &row->traits.hooks : nullptr;
}

// Skips Unicode white space from position i.
size_t skip_space(std::string_view text, size_t i) {
  std::string_view rest = text.substr(i);
  std::string_view trimmed = trim_unicode_space(rest);
  if (trimmed.empty()) return text.size();
  return i + static_cast<size_t>(trimmed.data() - rest.data());
}

// A string member of the top-level object; for a body that is not JSON, the raw text after
// "key": up to the next quote (this also reads bodies cut short by the endpoint).
std::optional<std::string> hook_string_field(const BodyJson* parsed, std::string_view text,
                                             std::string_view key) {
  if (parsed) {
    if (!parsed->is_object()) return std::nullopt;
    auto it = parsed->find(std::string(key));
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = skip_space(text, at + quoted.size());
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i = skip_space(text, i + 1);
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  size_t close = text.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(i + 1, close - i - 1));
}

template <size_t N>
std::optional<std::string> first_field(const BodyJson* parsed, std::string_view text,
                                       const std::array<const char*, N>& keys) {
  for (const char* key : keys)
    if (auto v = hook_string_field(parsed, text, key)) return cut_chars(*v, kFieldChars);
  return std::nullopt;
}

// DeepSeek Harness failures: "message" (a status prefix gives the status) and "code" ("QUOTA"
// means the balance ran out).
void hook_error_text(AgentEvent& event, const BodyJson* parsed) {
  if (!parsed || !parsed->is_object()) return;
  std::optional<std::string> message, code;
  if (auto m = parsed->find("message"); m != parsed->end() && m->is_string()) {
    auto text = m->get<std::string>();
    if (!text.empty()) message = std::move(text);
  }
  if (auto c = parsed->find("code"); c != parsed->end()) {
    // Unsigned first: is_number_integer() holds for unsigned values too, and a value beyond
    // the signed range would wrap.
    if (c->is_string()) {
      code = c->get<std::string>();
    } else if (c->is_number_unsigned()) {
      if (c->get<uint64_t>() <= INT64_MAX) code = std::to_string(c->get<uint64_t>());
    } else if (c->is_number_integer()) {
      code = std::to_string(c->get<int64_t>());
    }
  }
  if (message) {
    if (auto n = status_prefix(*message)) event.status = *n;
  }
  if (!event.status && code == "QUOTA") event.status = 402;
  if (message)
    event.error = cut_chars(*message, kErrorChars);
  else if (code)
    event.error = *code;
}

// WorkBuddy writes the service's error into the last message of a stopped turn.
void workbuddy_error(AgentEvent& event, const BodyJson* parsed, std::string_view text) {
  static const std::array<const char*, 9> keywords = {"额度", "余额",   "限流", "频繁", "繁忙",
                                                      "负载", "无可用", "令牌", "超时"};
  std::string message = hook_string_field(parsed, text, "last_assistant_message").value_or("");
  auto status = status_prefix(message);
  if (!status) return;
  std::string_view after = trim_unicode_space(std::string_view(message).substr(3));
  char first = after.empty() ? '\0' : after.front();
  bool plain_start = first == '{' || (first >= '0' && first <= '9') ||
                     (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (!plain_start) {
    bool has_keyword = false;
    for (const char* k : keywords)
      if (message.find(k) != std::string::npos) has_keyword = true;
    if (!has_keyword) return;
  }
  if (message.find('\n') != std::string::npos) return;
  if (count_chars(message) > kWorkBuddyMaxChars) return;
  event.error = cut_chars(message, kErrorChars);
  event.status = *status;
}

// The code unit of a "\uXXXX" escape at i, or -1.
long escape_unit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; ++k)
    if (hex_digit_value(s[k]) < 0) return -1;
  return std::stol(std::string(s.substr(i + 2, 4)), nullptr, 16);
}

}  // namespace

std::string repair_lone_surrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    long unit = escape_unit(s, i);
    if (unit < 0) {  // another escape: copy it whole so "\\u..." is not misread
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long low = escape_unit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(s.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

std::optional<uint16_t> status_prefix(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  for (size_t i = 0; i < 3; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // The fourth character: a colon, or white space (the trim then moves the start).
  std::string_view rest = text.substr(3);
  bool separator = rest.front() == ':' || trim_unicode_space(rest).data() != rest.data();
  if (!separator) return std::nullopt;
  int n = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
  if (n < 400 || n > 599) return std::nullopt;
  return static_cast<uint16_t>(n);
}

std::string hook_query_param(const Url& url, std::string_view name) {
  if (!url.query) return {};
  return query_param(*url.query, name).value_or("");
}

std::optional<AgentEvent> parse_hook_event(const std::string& client, const std::string& event,
                                           std::string_view body) {
  // A body that is not JSON, or nests too deep, is read as text.
  Result<BodyJson> parsed = read_outside_json<BodyJson>(repair_lone_surrogates(body));
  const BodyJson* json = (!parsed || parsed->is_null()) ? nullptr : &*parsed;
  std::string text = to_valid_utf8(body);

  AgentEvent e;
  e.source = "hook";
  e.client = client;
  e.event = event;
  e.session = first_field(json, text, std::array{"session_id", "sessionId", "session"});
  e.tool = first_field(json, text, std::array{"tool_name", "toolName", "tool"});
  e.model = first_field(json, text, std::array{"model"});
  e.detail = first_field(json, text, std::array{"kind", "outcome", "status"});
  e.request = first_field(json, text, std::array{"tool_use_id", "toolUseId"});
  static const HookTraits kNoReports;
  const HookTraits* traits = reporting_client(client);
  const HookTraits& hooks = traits ? *traits : kNoReports;
  if (!e.session && hooks.needs_session) return std::nullopt;
  if (hooks.errors == HookErrors::plugin_events &&
      ((event == "turn/end" && e.detail == "error") || event == "agent/error"))
    hook_error_text(e, json);
  if (hooks.errors == HookErrors::stopped_turn && event == "Stop") workbuddy_error(e, json, text);
  return e;
}

std::optional<AgentEvent> route_hook_report(const Url& url, std::string_view body,
                                            uint64_t connection_id) {
  std::string client = hook_query_param(url, "c");
  if (!reporting_client(client)) return std::nullopt;
  std::string event_name = hook_query_param(url, "e");
  auto event = parse_hook_event(client, event_name, body);
  if (event) event->at = connection_id;
  return event;
}

}  // namespace dure
