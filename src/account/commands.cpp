#include "account/commands.h"

#include "account/account.h"
#include "account/browser_login.h"
#include "account/chat.h"
#include "account/login_page.h"
#include "account/public_docs.h"
#include "account/session.h"
#include "account/setup_links.h"
#include "account/tokens.h"
#include "account/topup.h"
#include "platform/clipboard.h"

namespace dure {

namespace {

template <class T>
Result<T> with_login(CommandCall& call, const std::function<Result<T>(const std::string&)>& op) {
  return call_with_relogin_retry<T>(call.app, op);
}

Result<Json> status_json(const Status& s) {
  if (!s) return Result<Json>::fail(s.error());
  return Json(nullptr);
}

}  // namespace

namespace {
using K = CommandKind;
using A = ArgType;
}  // namespace

// The pay window's "topup" is declared with its body in the app's shell.
extern "C" {
DeclaredCommands dure_account_commands({
    {"login", K::Async, {}},
    {"logout", K::Async, {}},
    {"account", K::Async, {{"since", A::Int}}},
    {"refresh_balance", K::Async, {}},
    {"topup_info", K::Async, {}},
    {"redeem", K::Async, {{"code", A::Text}}},
    {"checkin_status", K::Async, {}},
    {"checkin", K::Async, {}},
    {"tokens", K::Async, {}},
    {"token_save", K::Async, {{"edit", A::Record, "TokenEdit"}}},
    {"token_status", K::Async, {{"id", A::Int}, {"on", A::Bool}}},
    {"token_delete", K::Async, {{"id", A::Int}}},
    {"token_copy", K::Async, {{"id", A::Int}}},
    {"create", K::Async, {{"group", A::Text}}},
    {"groups", K::Async, {}},
    {"choose", K::Async, {{"ids", A::IntList}}},
    {"health", K::Async, {}},
    {"chat", K::Async, {{"messages", A::RecordList, "ChatMsg"}, {"context", A::TextOrNull}}},
});
}

void install_account_commands(Dispatcher& d) {
  d.install("login", [](CommandCall& c) {
    auto welcome = browser_login(c.app, login_page());
    if (!welcome) return Reply::fail(welcome.error());
    c.app.signed_in.notify();
    return Reply::of(*welcome ? Json(**welcome) : Json(nullptr));
  });
  d.install("logout", [](CommandCall& c) {
    logout(c.app);
    return Reply::of(nullptr);
  });
  d.install("account",
            [](CommandCall& c) { return reply_of(account_summary(c.app, c.integer("since"))); });
  d.install("refresh_balance", [](CommandCall& c) {
    refresh_balance(c.app);
    return Reply::of(nullptr);
  });
  d.install("tokens", [](CommandCall& c) {
    return reply_of(with_login<Json>(
        c, [&](const std::string& t) { return build_token_list(c.app.settings, t); }));
  });
  d.install_record_check("token_save", "edit", check_token_edit);
  d.install("token_save", [](CommandCall& c) {
    TokenEdit edit = parse_token_edit(c.args.at("edit"));
    auto r = with_login<int64_t>(
        c, [&](const std::string& t) { return save_token(c.app.settings, t, edit); });
    return reply_of(r);
  });
  d.install("token_status", [](CommandCall& c) {
    return reply_of(with_login<Json>(c, [&](const std::string& t) {
      return status_json(set_token_status(c.app.settings, t, c.integer("id"), c.flag("on")));
    }));
  });
  d.install("token_delete", [](CommandCall& c) {
    return reply_of(with_login<Json>(c, [&](const std::string& t) {
      return status_json(delete_token(c.app.settings, t, c.integer("id")));
    }));
  });
  d.install("token_copy", [](CommandCall& c) {
    auto key = with_login<std::string>(
        c, [&](const std::string& t) { return fetch_key(c.app.settings, t, c.integer("id")); });
    if (!key) return Reply::fail(key.error());
    return reply_of(copy_to_clipboard(*key));
  });
  d.install("create", [](CommandCall& c) {
    auto r = with_login<int64_t>(
        c, [&](const std::string& t) { return create_token(c.app.settings, t, c.text("group")); });
    return reply_of(r);
  });
  d.install("groups", [](CommandCall& c) {
    return reply_of(
        with_login<Json>(c, [&](const std::string& t) { return fetch_groups(c.app.settings, t); }));
  });
  d.install("choose", [](CommandCall& c) {
    std::vector<int64_t> ids = c.args.at("ids").get<std::vector<int64_t>>();
    if (ids.empty() || ids.size() > 5) return Reply::fail("选 1～5 个令牌");
    auto links = with_login<std::vector<std::string>>(
        c, [&](const std::string& t) { return collect_setup_links(c.app.settings, t, ids); });
    if (!links) return Reply::fail(links.error());
    c.app.link.set(*links);
    return Reply::of(nullptr);
  });
  d.install("health", [](CommandCall& c) { return Reply::of(fetch_health(c.app.settings)); });
  d.install("topup_info", [](CommandCall& c) {
    return reply_of(with_login<Json>(
        c, [&](const std::string& t) { return fetch_topup_info(c.app.settings, t); }));
  });
  d.install("redeem", [](CommandCall& c) {
    return reply_of(with_login<std::string>(
        c, [&](const std::string& t) { return redeem_code(c.app.settings, t, c.text("code")); }));
  });
  d.install("checkin_status", [](CommandCall& c) {
    auto r = with_login<bool>(
        c, [&](const std::string& t) { return fetch_checkin_status(c.app.settings, t); });
    return r ? Reply::of(*r) : Reply::fail(r.error());
  });
  d.install("checkin", [](CommandCall& c) {
    return reply_of(with_login<std::string>(
        c, [&](const std::string& t) { return do_checkin(c.app.settings, t); }));
  });
  d.install_record_check("chat", "messages", check_chat_msg);
  d.install("chat", [](CommandCall& c) {
    std::vector<ChatMsg> messages;
    for (const auto& m : c.args.at("messages")) messages.push_back(parse_chat_msg(m));
    std::optional<std::string> context = c.optional_text("context");
    return reply_of(with_login<std::string>(c, [&](const std::string& t) {
      return ask_assistant(c.app.settings, t, messages, context);
    }));
  });
}

}  // namespace dure
