/*
 * Binds command names and argument lists to handlers that turn the account code's results into
 * replies. Handlers that need the login run their request through with_login, which supplies the
 * token and may run the request twice, so arguments are parsed outside it or read without being
 * changed. The handlers share c.app: its settings, the signed_in signal and the link slot that
 * "choose" fills for others to read. The table reaches a dispatcher through
 * install_account_commands.
 */
#include "account/commands.h"

#include "account/account.h"
#include "account/browser_login.h"
#include "account/chat.h"
#include "account/key_links.h"
#include "account/login_page.h"
#include "account/public_docs.h"
#include "account/session.h"
#include "account/tokens.h"
#include "account/topup.h"
#include "platform/clipboard.h"

namespace dure {

namespace {

// The op may run twice with the same token: a first EXPIRED answer leads to a second try after a
// pause, and a second EXPIRED signs the user out. T is spelled out at the calls because it cannot
// be deduced from a lambda.
template <class T>
Result<T> with_login(CommandCall& call, const std::function<Result<T>(const std::string&)>& op) {
  return call_with_relogin_retry<T>(call.app, op);
}

// A Status has no value, but with_login needs a Result<T>. Success becomes JSON null, which is
// what token_status and token_delete answer with; a failure keeps its text, so EXPIRED still
// reaches the retry rule.
Result<Json> status_json(const Status& s) {
  if (!s) return Result<Json>::fail(s.error());
  return Json(nullptr);
}

}  // namespace

namespace {
using K = CommandKind;
using A = ArgType;

// The pay window's "topup" is declared with its body in the app's shell.
const CommandSet kAccountCommands{
    {{"login", K::Async, {}},
     [](CommandCall& c) {
       auto welcome = browser_login(c.app, login_page());
       if (!welcome) return Reply::fail(welcome.error());
       // Notified only after a successful sign-in, also when it came without a welcome value; the
       // reply is null in that case.
       c.app.signed_in.notify();
       return Reply::of(*welcome ? Json(**welcome) : Json(nullptr));
     }},
    {{"logout", K::Async, {}},
     [](CommandCall& c) {
       logout(c.app);
       return Reply::of(nullptr);
     }},
    {{"account", K::Async, {{"since", A::Int}}},
     [](CommandCall& c) { return reply_of(account_summary(c.app, c.integer("since"))); }},
    {{"refresh_balance", K::Async, {}},
     [](CommandCall& c) {
       // The reply is null and carries no balance.
       refresh_balance(c.app);
       return Reply::of(nullptr);
     }},
    {{"topup_info", K::Async, {}},
     [](CommandCall& c) {
       // Capturing by reference holds here because with_login has finished with the lambda before
       // the handler returns.
       return reply_of(with_login<Json>(
           c, [&](const std::string& t) { return fetch_topup_info(c.app.settings, t); }));
     }},
    {{"redeem", K::Async, {{"code", A::Text}}},
     [](CommandCall& c) {
       return reply_of(with_login<std::string>(c, [&](const std::string& t) {
         return redeem_code(c.app.settings, t, c.text("code"));
       }));
     }},
    {{"checkin_status", K::Async, {}},
     [](CommandCall& c) {
       auto r = with_login<bool>(
           c, [&](const std::string& t) { return fetch_checkin_status(c.app.settings, t); });
       // The test on r asks whether the call succeeded, not whether the user has checked in: a
       // status of false is still a successful reply.
       return r ? Reply::of(*r) : Reply::fail(r.error());
     }},
    {{"checkin", K::Async, {}},
     [](CommandCall& c) {
       return reply_of(with_login<std::string>(
           c, [&](const std::string& t) { return do_checkin(c.app.settings, t); }));
     }},
    {{"tokens", K::Async, {}},
     [](CommandCall& c) {
       return reply_of(with_login<Json>(
           c, [&](const std::string& t) { return build_token_list(c.app.settings, t); }));
     }},
    {{"token_save", K::Async, {{"edit", A::Record, "TokenEdit", check_token_edit}}},
     [](CommandCall& c) {
       // parse_token_edit throws on a missing or mistyped field, so it depends on
       // check_token_edit, named in the argument list above. Parsing once out here gives both
       // tries the same edit.
       TokenEdit edit = parse_token_edit(c.args.at("edit"));
       auto r = with_login<int64_t>(
           c, [&](const std::string& t) { return save_token(c.app.settings, t, edit); });
       return reply_of(r);
     }},
    {{"token_status", K::Async, {{"id", A::Int}, {"on", A::Bool}}},
     [](CommandCall& c) {
       return reply_of(with_login<Json>(c, [&](const std::string& t) {
         return status_json(set_token_status(c.app.settings, t, c.integer("id"), c.flag("on")));
       }));
     }},
    {{"token_delete", K::Async, {{"id", A::Int}}},
     [](CommandCall& c) {
       return reply_of(with_login<Json>(c, [&](const std::string& t) {
         return status_json(delete_token(c.app.settings, t, c.integer("id")));
       }));
     }},
    {{"token_copy", K::Async, {{"id", A::Int}}},
     [](CommandCall& c) {
       // Only the fetch runs under the relogin rule. The clipboard is written once, after a key
       // has arrived, and a failed fetch leaves it as it was.
       auto key = with_login<std::string>(
           c, [&](const std::string& t) { return fetch_key(c.app.settings, t, c.integer("id")); });
       if (!key) return Reply::fail(key.error());
       return reply_of(copy_to_clipboard(*key));
     }},
    {{"create", K::Async, {{"group", A::Text}}},
     [](CommandCall& c) {
       auto r = with_login<int64_t>(c, [&](const std::string& t) {
         return create_token(c.app.settings, t, c.text("group"));
       });
       return reply_of(r);
     }},
    {{"groups", K::Async, {}},
     [](CommandCall& c) {
       return reply_of(with_login<Json>(
           c, [&](const std::string& t) { return fetch_groups(c.app.settings, t); }));
     }},
    {{"choose", K::Async, {{"ids", A::IntList}}},
     [](CommandCall& c) {
       std::vector<int64_t> ids = c.args.at("ids").get<std::vector<int64_t>>();
       // Checked before any request is made: 0 or 6 ids fail here, 1 to 5 go on.
       if (ids.empty() || ids.size() > 5) return Reply::fail("选 1～5 个令牌");
       auto links = with_login<std::vector<std::string>>(
           c, [&](const std::string& t) { return collect_setup_links(c.app.settings, t, ids); });
       if (!links) return Reply::fail(links.error());
       // Set only when every id gave its link, so a failure leaves the earlier links in place. The
       // reply is null; the links travel through app.link.
       c.app.link.set(*links);
       return Reply::of(nullptr);
     }},
    {{"health", K::Async, {}},
     [](CommandCall& c) { return Reply::of(fetch_health(c.app.settings)); }},
    {{"chat",
      K::Async,
      {{"messages", A::RecordList, "ChatMsg", check_chat_msg}, {"context", A::TextOrNull}}},
     [](CommandCall& c) {
       // Messages and context are turned into their own types before with_login, so a second try
       // sends the same conversation.
       std::vector<ChatMsg> messages;
       for (const auto& m : c.args.at("messages")) messages.push_back(parse_chat_msg(m));
       std::optional<std::string> context = c.optional_text("context");
       return reply_of(with_login<std::string>(c, [&](const std::string& t) {
         return ask_assistant(c.app.settings, t, messages, context);
       }));
     }},
};

}  // namespace

// The table is a namespace-scope object filled during static initialisation, so call this once
// main has begun, not from another file's static initialiser.
void install_account_commands(Dispatcher& dispatcher) { kAccountCommands.install(dispatcher); }

}  // namespace dure
