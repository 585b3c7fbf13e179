// The hook route over the reports the clients send, the failure rules, the event's JSON form
// and the text reading beneath them.
#include "activity/hook_events.h"

#include <gtest/gtest.h>

#include "activity/agent_event.h"
#include "platform/headless/headless_shell.h"
#include "platform/text.h"
#include "platform/url.h"
#include "support/app_pages.h"

namespace dure {
namespace {

// Sends one report through the route at time 7 and gives the answer as text, so a single
// comparison covers the fields, their types and their order. A target that does not parse gives
// "<bad url>", which no row expects, so it cannot pass for a refused report.
std::string event_text(const std::string& target, const std::string& body) {
  auto url = parse_url("http://127.0.0.1" + target);
  if (!url) return "<bad url>";
  auto e = route_hook_report(*url, body, 7);
  return e ? agent_event_json(*e).dump() : "none";
}

// Wraps the expected fields between the source and the time; the 7 must stay equal to the one
// event_text passes. The fields come without outer commas, in the order agent_event_json writes
// them.
std::string ev(const std::string& rest) { return R"({"source":"hook",)" + rest + R"(,"at":7})"; }

TEST(HookRoute, ReportsBecomeEvents) {
  std::string long_id(100, 'x');
  // Each é takes two bytes in UTF-8, so the 100 characters are 200 bytes and a cut after 80
  // characters leaves 160 bytes.
  std::string long_wide;
  for (int i = 0; i < 100; ++i) long_wide += "é";
  // Rows that expect "none" need an unknown client or a missing session: a numeric session_id is
  // no session, which refuses zcode but not dsh, whose events need none. An empty string does
  // count as a session. A body that does not parse is searched as text, and there escapes stay as
  // written: the two characters \n come out as a backslash and an n, not as a line break.
  struct Case {
    const char* what;
    std::string target, body, expected;
  } cases[] = {
      {"plain Stop", "/hook?c=claude&e=Stop", R"({"session_id":"s1","tool_name":"Bash"})",
       ev(R"("client":"claude","event":"Stop","session":"s1","tool":"Bash")")},
      {"client id is case-sensitive", "/hook?c=Claude&e=Stop", R"({"session_id":"s1"})", "none"},
      {"no client id", "/hook?e=Stop", R"({"session_id":"s1"})", "none"},
      {"client without hooks", "/hook?c=cursor&e=Stop", R"({"session_id":"s1"})", "none"},
      {"empty client id", "/hook?c=&e=Stop", R"({"session_id":"s1"})", "none"},
      {"first c wins", "/hook?c=dsh&c=zcode&e=x", "{}", ev(R"("client":"dsh","event":"x")")},
      {"percent and plus", "/hook?c=dsh&e=turn%2Fend", R"({"kind":"completed"})",
       ev(R"("client":"dsh","event":"turn/end","detail":"completed")")},
      {"plus is a space", "/hook?c=dsh&e=a+b", "{}", ev(R"("client":"dsh","event":"a b")")},
      {"encoded name", "/hook?%63=zcode&e=&&x", R"({"sessionId":"z"})",
       ev(R"("client":"zcode","event":"","session":"z")")},
      {"numeric session dropped", "/hook?c=zcode&e=Stop", R"({"session_id":7})", "none"},
      {"numeric session kept for dsh", "/hook?c=dsh&e=Stop", R"({"session_id":7})",
       ev(R"("client":"dsh","event":"Stop")")},
      {"first usable key wins", "/hook?c=workbuddy&e=PermissionRequest",
       R"({"session_id":5,"sessionId":"b","session":"c","toolName":"T","model":"m","outcome":"o","toolUseId":"u"})",
       ev(R"("client":"workbuddy","event":"PermissionRequest","session":"b","tool":"T","model":"m","detail":"o","request":"u")")},
      {"empty string counts", "/hook?c=claude&e=Stop", R"({"session_id":"","session":"x"})",
       ev(R"("client":"claude","event":"Stop","session":"")")},
      {"cut to 80 characters", "/hook?c=claude&e=Stop", R"({"session_id":")" + long_id + "\"}",
       ev(R"("client":"claude","event":"Stop","session":")" + long_id.substr(0, 80) + "\"")},
      {"cut by characters, not bytes", "/hook?c=claude&e=Stop",
       R"({"session_id":")" + long_wide + "\"}",
       ev(R"("client":"claude","event":"Stop","session":")" + long_wide.substr(0, 160) + "\"")},
      {"array body has no fields", "/hook?c=claude&e=Stop", R"(["session_id","x"])", "none"},
      {"cut body read as text", "/hook?c=claude&e=Stop",
       R"({"session_id" : "s9", "tool_name":"Read","x":")" + std::string(1000, 'a'),
       ev(R"("client":"claude","event":"Stop","session":"s9","tool":"Read")")},
      {"text search takes raw text", "/hook?c=claude&e=Stop", R"({"session_id":"a\nb", )",
       ev(R"("client":"claude","event":"Stop","session":"a\\nb")")},
      {"lone surrogate becomes U+FFFD", "/hook?c=claude&e=Stop",
       R"({"session_id":"s1","tool_name":"Ba\ud83dsh","model":"\udc00"})",
       ev(R"("client":"claude","event":"Stop","session":"s1","tool":"Ba�sh","model":"�")")},
      {"pairs and escaped backslashes stay", "/hook?c=claude&e=Stop",
       R"({"session_id":"\ud83d\ude00","tool_name":"\\ud83d"})",
       ev(R"("client":"claude","event":"Stop","session":"😀","tool":"\\ud83d")")},
  };
  for (const auto& c : cases) EXPECT_EQ(event_text(c.target, c.body), c.expected) << c.what;
}

TEST(HookRoute, WorkBuddyStopMessages) {
  std::string long_ok = "500 Internal " + std::string(287, 'x');  // 300 characters
  // At 301 characters the message is no error any more, while long_ok with exactly 300 still is,
  // so the limit is inclusive.
  std::string too_long = long_ok + "y";
  // 22 + 200 = 222 characters: within the limit of 300, yet over the 200 that are kept of an
  // error.
  std::string wide = "429 Too Many Requests " + std::string(200, 'z');
  // A status has to lie in 400 to 599 and be followed by a separator, so "399 Bad", "600 x" and a
  // bare "429" give none. That alone is not enough: "500 服务器出错了" gives none although "503 ！服务繁忙"
  // is an error.
  struct Case {
    std::string message;
    std::string expected;  // status and error, or "none"
  } cases[] = {
      {"429 Too Many Requests", "429|429 Too Many Requests"},
      {"429: 请求太频繁", "429|429: 请求太频繁"},
      {"500 服务器出错了", "none"},
      {"402 {\"error\":\"x\"}", "402|402 {\"error\":\"x\"}"},
      {"503\nService Unavailable", "none"},
      {"399 Bad", "none"},
      {"600 x", "none"},
      {"4O4 x", "none"},
      {"429", "none"},
      {"429：额度用完", "none"},  // a full-width colon is no separator
      {"429\t余额不足", "429|429\t余额不足"},
      {"503 ！服务繁忙", "503|503 ！服务繁忙"},
      {long_ok, "500|" + long_ok.substr(0, 200)},
      {too_long, "none"},
      {wide, "429|" + wide.substr(0, 200)},
  };
  for (const auto& c : cases) {
    // dump() escapes the quotes and line breaks of the message, so the parser gets valid JSON and
    // the rows test the message rule, not the reading of text.
    Json body{{"session_id", "w1"}, {"last_assistant_message", c.message}};
    auto e = parse_hook_event("workbuddy", "Stop", body.dump());
    // The session w1 makes every row an event; a message that is no error takes away only the
    // status and the error.
    ASSERT_TRUE(e) << c.message;
    // Half a result has a text of its own: "?" for a status without an error, "error without
    // status" for the reverse. Neither can pass for "none".
    std::string got = e->status ? std::to_string(*e->status) + "|" + e->error.value_or("?")
                                : (e->error ? "error without status" : "none");
    EXPECT_EQ(got, c.expected) << c.message;
  }
  // Only "Stop" reports of WorkBuddy are read for errors.
  Json body{{"session_id", "w1"}, {"last_assistant_message", "429 Too Many Requests"}};
  EXPECT_FALSE(parse_hook_event("workbuddy", "UserPromptSubmit", body.dump())->status);
  // The same body under the right event name but another client: both the client and the event
  // decide whether the message is read.
  EXPECT_FALSE(parse_hook_event("claude", "Stop", body.dump())->status);
}

TEST(HookRoute, DeepSeekHarnessFailures) {
  // 6 + 300 + 1 = 307 characters, more than a WorkBuddy message may have, is still taken here;
  // only the stored error is cut to 200.
  std::string quota_message = "402: {" + std::string(300, 'q') + "}";
  // Expected is "status|error", with "-" for an absent one, so "-|" is an error that is present
  // but empty. A QUOTA code gives 402 unless the message starts with a status of its own, as in
  // "429 slow down". A code may be a string or an integer up to 9223372036854775807; one more, or
  // a fraction, leaves no error.
  struct Case {
    const char* what;
    std::string event;
    Json body;
    std::string expected;
  } cases[] = {
      {"quota with message",
       "turn/end",
       {{"session", "d"}, {"kind", "error"}, {"code", "QUOTA"}, {"message", quota_message}},
       "402|" + quota_message.substr(0, 200)},
      {"quota without message", "turn/end", {{"kind", "error"}, {"code", "QUOTA"}}, "402|QUOTA"},
      {"numeric code", "agent/error", {{"code", 1234}}, "-|1234"},
      {"negative code", "agent/error", {{"code", -5}}, "-|-5"},
      {"largest code", "agent/error", {{"code", 9223372036854775807ULL}}, "-|9223372036854775807"},
      {"smallest code", "agent/error", {{"code", INT64_MIN}}, "-|-9223372036854775808"},
      {"code beyond 64-bit signed is no code",
       "agent/error",
       {{"code", 9223372036854775808ULL}},
       "-|-"},
      {"fraction is no code", "agent/error", {{"code", 1.5}}, "-|-"},
      {"empty message falls back to code", "agent/error", {{"message", ""}, {"code", ""}}, "-|"},
      {"message prefix beats QUOTA",
       "turn/end",
       {{"kind", "error"}, {"code", "QUOTA"}, {"message", "429 slow down"}},
       "429|429 slow down"},
      {"completed turn", "turn/end", {{"kind", "completed"}, {"code", "QUOTA"}}, "-|-"},
      {"other events", "turn/start", {{"kind", "error"}, {"code", "QUOTA"}}, "-|-"},
  };
  for (const auto& c : cases) {
    // Most bodies here carry no session, which dsh events do not need, so each row must give an
    // event.
    auto e = parse_hook_event("dsh", c.event, c.body.dump());
    ASSERT_TRUE(e) << c.what;
    std::string got = (e->status ? std::to_string(*e->status) : "-") + "|" + e->error.value_or("-");
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(HookRoute, ABodyNestedTooDeepIsReadAsText) {
  // The brackets are balanced, so the body is well-formed JSON and only its depth keeps it from
  // being parsed.
  const std::string levels = std::string(100000, '[') + std::string(100000, ']');
  // The session stands before the deep part and is found by the text search, just as in a report
  // that was cut off.
  auto e = parse_hook_event("claude", "Stop", R"({"session_id":"s1","x":)" + levels + "}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->session, "s1");
  // The event survives without its fields, but "500 x" must not turn into an error, although the
  // text contains it.
  e = parse_hook_event("dsh", "agent/error", R"({"code":)" + levels + R"(,"message":"500 x"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error, std::nullopt);  // errors are read only from JSON
}

TEST(AgentEventJson, KeysTypesAndOrder) {
  // Only the optional fields are left out when unset; the event name is written even when empty.
  AgentEvent minimal{.source = "hook", .client = "claude", .event = "", .at = 5};
  EXPECT_EQ(agent_event_json(minimal).dump(),
            R"({"source":"hook","client":"claude","event":"","at":5})");
  // The time is the largest 64-bit unsigned value; passing it through a signed or floating type on
  // the way to JSON would change the digits.
  AgentEvent full{.source = "api",
                  .client = "c",
                  .event = "e",
                  .session = "s",
                  .tool = "t",
                  .model = "m",
                  .status = 402,
                  .error = "x",
                  .detail = "d",
                  .request = "r",
                  .at = 18446744073709551615ull};
  EXPECT_EQ(agent_event_json(full).dump(),
            R"({"source":"api","client":"c","event":"e","session":"s","tool":"t","model":"m",)"
            R"("status":402,"error":"x","detail":"d","request":"r","at":18446744073709551615})");
}

TEST(AgentEventJson, OnlyTheAppsOwnWindowsReceiveEvents) {
  HeadlessShell shell(&test::app_pages());
  shell.create_window({.label = "main", .page = "index.html"});
  // The outside page is open while both events are emitted, so its empty list at the end means it
  // was passed over, not that it came too late.
  shell.create_window({.label = "pay", .page = "https://pay.example/", .outside_page = true});
  App app(shell, Settings{});
  emit_agent_event(app, {.source = "hook", .client = "claude", .event = "Stop", .at = 1});
  EXPECT_TRUE(emit_inflight(app, 0).ok);
  // Must be an ASSERT: the next lines index both entries, the agent event first and the inflight
  // count second.
  ASSERT_EQ(shell.received("main").size(), 2u);
  EXPECT_EQ(shell.received("main")[0].event, "agent");
  EXPECT_EQ(shell.received("main")[1].payload.dump(), "0");
  EXPECT_TRUE(shell.received("pay").empty());
}

// cut_chars counts whole characters: two of "a😀bé" are five bytes, since the emoji alone has four.
TEST(TextHelpers, CutCharsAndUtf8) {
  EXPECT_EQ(cut_chars("abc", 5), "abc");
  EXPECT_EQ(cut_chars("abc", 0), "");
  EXPECT_EQ(cut_chars("a😀bé", 2), "a😀");
  EXPECT_EQ(cut_chars("ééé", 3), "ééé");
  // The cut-off emoji F0 9F 98 becomes one U+FFFD, while C0 and AF become one each, as neither can
  // be part of a valid sequence here. The literals are split before each b because a hex escape
  // would otherwise take the b as another digit.
  EXPECT_EQ(to_valid_utf8("a\xF0\x9F\x98"
                          "b\xC0\xAF"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  // The ideographic space, the no-break space and the tab go from the ends; the space between a
  // and b stays.
  EXPECT_EQ(trim_unicode_space("\u3000 a b\xC2\xA0\t"), "a b");
}

TEST(StatusPrefix, Forms) {
  // The number must be exactly three digits with a separator after them. The ideographic space is
  // one and the full-width colon (EF BC 9A) is not; "4000" and "0404 x" fail on the digits, "404"
  // for want of a separator.
  struct Case {
    const char* text;
    int expected;  // 0: none
  } cases[] = {{"404 x", 404}, {"599:", 599}, {"400\u3000x", 400}, {"400x", 0},
               {"4000", 0},    {"404", 0},    {"0404 x", 0},       {"500\xEF\xBC\x9A", 0}};
  for (const auto& c : cases) EXPECT_EQ(status_prefix(c.text).value_or(0), c.expected) << c.text;
}

}  // namespace
}  // namespace dure
