/*
 * Acts as website, model API and payment provider over loopback HTTP, with TLS listeners on
 * request, and keeps its data in memory. Server threads bring requests to handle, which tries
 * control paths, logs, applies scripted answers, then tries image routes, open routes and last the
 * signed-in user's routes. A second server feeds handle_pay, which settles the orders made by
 * serve_topup. Setters and handlers share one State behind a mutex that is not recursive, so code
 * holding it must not call a method that locks it.
 */
#include "fake-service/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

#include "fake-service/fake_images.h"
#include "fake-service/pictures.h"
#include "platform/crypto.h"

namespace dure::fake {

namespace {

// Turns each byte into one character by its remainder modulo 62: byte 64 gives index 2, which is
// 'C'.
std::string random_alnum(size_t n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes = random_bytes(n).value_or(std::string(n, '\0'));
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % 62];
  return out;
}

// The website's success shape. Many refusals travel with HTTP status 200 too, so a client has to
// look at "success" and not at the status alone.
Json envelope(const Json& data) {
  Json j = Json::object();
  j["success"] = true;
  j["message"] = "";
  j["data"] = data;
  return j;
}

// "code" is left out when empty, so a client can tell a failure with a code from one without by
// the field's presence.
Json failure(const std::string& message, const std::string& code = "") {
  Json j = Json::object();
  j["success"] = false;
  j["message"] = message;
  if (!code.empty()) j["code"] = code;
  return j;
}

// Keys of up to 8 characters become stars entirely, since first four plus last four would show
// them whole. Longer keys get ten stars whatever their length: "abcdefghijkl" becomes
// "abcd**********ijkl".
std::string masked(const std::string& key) {
  if (key.size() <= 8) return std::string(key.size(), '*');
  return key.substr(0, 4) + "**********" + key.substr(key.size() - 4);
}

bool iequals(const std::string& a, const std::string& b) {
  // The size test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, and a plain char above 127
           // may be negative, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The key of "Authorization: Bearer [sk-]<key>", or "".
std::string bearer_key(const std::string& auth) {
  std::string key = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  // Generated keys are stored without this prefix, so "Bearer sk-abc" and "Bearer abc" both look
  // up "abc".
  if (key.rfind("sk-", 0) == 0) key = key.substr(3);
  return key;
}

// A request body as JSON; null when it is not JSON or nests too deep.
Json read_body(const std::string& body) {
  Result<Json> parsed = read_outside_json(body);
  // Null lets callers cover unreadable input and JSON of the wrong shape with the same is_object()
  // test.
  return parsed ? std::move(*parsed) : Json();
}

}  // namespace

// Header names are compared without regard to case and the first match wins. A missing header and
// an empty one both give "".
std::string LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

Json LoggedRequest::json() const { return read_body(body); }

// A positive times is the number of requests the answer serves before handle removes it; zero or
// less keeps it until the scripts are cleared.
Scripted Scripted::json(int status, const Json& body, int times) {
  Scripted s;
  s.status = status;
  s.body = body.dump();
  s.times = times;
  return s;
}

Scripted Scripted::html(int status, std::string body, int times) {
  Scripted s;
  s.status = status;
  s.body = std::move(body);
  s.content_type = "text/html; charset=utf-8";
  s.times = times;
  return s;
}

// Only drop, times and any wait matter here: handle breaks the connection inside the body and does
// not use the scripted status or text.
Scripted Scripted::dropped(int times) {
  Scripted s;
  s.drop = true;
  s.times = times;
  return s;
}

// A sign-in waiting for its exchange: made by /helper-login, taken out by /api/user/helper/token,
// which checks the verifier against the challenge and logs in the username.
struct PendingCode {
  std::string challenge;
  std::string username;
};

// A token with its owner's username. The extra fields are laid over the token's own when it is
// written as JSON.
struct StoredToken {
  FakeToken token;
  std::string owner;
  Json extra = Json::object();
};

// All data behind the main routes. Its methods do not lock, so whoever calls them must already
// hold mu.
struct FakeService::State {
  mutable std::mutex mu;
  // Searched from the front and the first match wins, so of two rules for one path the older is
  // used up before the newer gets a turn.
  std::vector<std::pair<std::string, std::pair<std::string, Scripted>>> scripts;  // path, method
  std::vector<LoggedRequest> log;
  std::map<std::string, FakeUser> users;
  std::map<std::string, std::string> logins;  // login token -> username
  std::map<std::string, PendingCode> codes;
  std::string sign_in_user;
  SignInMode sign_in_mode = SignInMode::Approve;
  Json welcome_quota = nullptr;
  // When set, this is handed out as the access token in place of a fresh one, and no login is
  // recorded for it. Being JSON, it need not be a string.
  std::optional<Json> exchange_token;
  // One entry per successful code exchange, in order; an exchange without a string device_id adds
  // an empty entry.
  std::vector<std::string> devices;
  std::vector<StoredToken> tokens;
  // Stays above every id in use, also when add_token is given an id of its own.
  int64_t next_id = 1;
  Json groups = Json::object();
  std::map<std::string, std::vector<std::string>> group_models;
  Json status = Json::object();
  Json pricing = Json::array();
  // Without a document the health path answers 404.
  std::optional<Json> health;
  struct Update {
    std::string version, archive, minisig;
  };
  std::optional<Update> update;
  bool control = false;
  std::vector<Json> activity;  // the feed, each item with its "seq"
  uint64_t inflight = 0;
  std::map<std::string, std::vector<std::string>> doh;  // name -> IPv4 addresses
  std::optional<Json> topup_info = Json::parse(R"({
    "amount_options": [10, 30, 50, 100, 200, 500],
    "discount": {"100": 0.95, "200": 0.92, "500": 0.9},
    "first_topup_bonus": 0,
    "min_topup": 10,
    "pay_methods": [{"type": "alipay", "name": "支付宝"}, {"type": "wxpay", "name": "微信"},
                    {"type": "stripe", "name": "Stripe"}]})");
  // Zero leaves the payment page waiting for its button; a positive delay makes the page pay by
  // itself.
  std::chrono::milliseconds pay_auto{0};
  struct Order {
    std::string user;
    int64_t amount = 0;
    bool paid = false;
  };
  std::map<std::string, Order> orders;  // by trade number
  std::vector<LoggedRequest> pay_log;
  std::map<std::string, double> redeem_codes;  // unused codes and their quota
  std::map<std::string, bool> checked_in;      // by user
  double checkin_award = 25000;
  std::string chat_reply = "这是小助理的回答。";

  // The pointer goes into the vector, so it is good only while the lock is held and no token is
  // added or erased. Null when the id is unknown.
  StoredToken* find_token(int64_t id) {
    for (auto& t : tokens)
      if (t.token.id == id) return &t;
    return nullptr;
  }

  Json token_json(const StoredToken& s, bool full_key) const {
    const FakeToken& t = s.token;
    Json j = Json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["key"] = full_key ? t.key : masked(t.key);
    j["group"] = t.group;
    j["status"] = t.status;
    j["used_quota"] = t.used_quota;
    j["remain_quota"] = t.remain_quota;
    j["unlimited_quota"] = t.unlimited_quota;
    j["expired_time"] = t.expired_time;
    // Extras go in last and so replace a standard field of the same name, for example "status".
    for (auto it = s.extra.begin(); it != s.extra.end(); ++it) j[it.key()] = it.value();
    return j;
  }
};

FakeService::FakeService()
    : state_(std::make_unique<State>()), images_(std::make_unique<ImageState>()) {
  // handle_pay reads the first two values to turn a paid amount into quota, so changing the status
  // also changes what a payment credits.
  state_->status =
      Json{{"quota_per_unit", 500000}, {"usd_exchange_rate", 7.0}, {"quota_display_type", "USD"}};
}

// The server threads use this object. They have to be joined before its members go, and destroying
// a joinable std::thread would end the program.
FakeService::~FakeService() { stop(); }

// A key counts only while its token has status 1, and an empty key matches nothing. Takes the
// state lock, so it must not be called by code that holds it.
bool FakeService::key_enabled(const std::string& authorization) const {
  std::string key = bearer_key(authorization);
  std::lock_guard<std::mutex> l(state_->mu);
  for (const auto& t : state_->tokens)
    if (!key.empty() && t.token.key == key && t.token.status == 1) return true;
  return false;
}

// Returns the bound port, or a value of zero or less when the main server cannot bind. A payment
// server that fails to bind does not change the result.
int FakeService::start(int port) {
  server_ = std::make_unique<httplib::Server>();
  // The head and the body of an answer go out as two writes; without this the body waits for
  // the client's delayed acknowledgement of the head (about 40 ms).
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, req.body);
  };
  // The edits endpoint reads its form itself, so every part keeps the bytes that were sent.
  server_->Post("/v1/images/edits", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    // With a content reader httplib leaves req.body unfilled, so the content travels to handle in
    // raw or in parts.
    std::string raw;
    std::vector<FormPart> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& f) {
            // Opens a part when its header arrives. The data callback then adds to the last part,
            // so its back() is present by that time.
            parts.push_back({f.name, f.filename, f.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            // One part may come in several pieces, so each is appended.
            parts.back().bytes.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, size_t n) {
        raw.append(data, n);
        return true;
      });
    }
    handle(req, res, raw, std::move(parts));
  });
  // The patterns catch every path because handle does the routing. That way unknown paths reach
  // the request log as well.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  // Port 0 lets the system choose a free port; any other value must be bound exactly or the result
  // is -1.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return port_;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits for the accept loop, at most 500 x 5 ms = 2.5 s, so that a caller normally gets back a
  // server that is already answering.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The payment provider: another loopback address, so its host differs from the website's.
  pay_server_ = std::make_unique<httplib::Server>();
  auto pay = [this](const httplib::Request& req, httplib::Response& res) { handle_pay(req, res); };
  pay_server_->Get(".*", pay);
  pay_server_->Post(".*", pay);
  pay_port_ = pay_server_->bind_to_any_port("127.0.0.2");
  if (pay_port_ > 0) {
    pay_thread_ = std::thread([this] { pay_server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !pay_server_->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return port_;
}

// The thread works on the server object, so the server has to be stopped and the thread joined
// before this is destroyed; stop() does it in that order.
struct FakeService::TlsListener {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
};

// For each server: stop, join, then destroy, so no handler is running when its server goes. A
// second call finds nothing left to do. A scripted answer that waits on its hold keeps the join
// waiting until the hold is released.
void FakeService::stop() {
  for (auto& t : tls_) {
    t->server->stop();
    if (t->thread.joinable()) t->thread.join();
  }
  tls_.clear();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  if (pay_server_) pay_server_->stop();
  if (pay_thread_.joinable()) pay_thread_.join();
  pay_server_.reset();
}

// Adds a listener that feeds the same handle and state as the plain server, for GET and POST only.
// Returns the port, or -1 on an unusable certificate or key or a failed bind; in those cases
// nothing is kept. stop() ends the listeners.
int FakeService::listen_tls(const std::string& address, int port, const std::string& cert_file,
                            const std::string& key_file) {
  auto t = std::make_unique<TlsListener>();
  t->server = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
  if (!t->server->is_valid()) return -1;
  // Kept-alive connections of the app's clients must not hold up stop() for long.
  t->server->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, req.body);
  };
  t->server->Get(".*", handler);
  t->server->Post(".*", handler);
  int bound = port == 0 ? t->server->bind_to_any_port(address)
                        : (t->server->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) return -1;
  // The thread gets the raw pointer because t is moved into tls_ below; the server itself stays at
  // the same address on the heap.
  httplib::SSLServer* server = t->server.get();
  t->thread = std::thread([server] { server->listen_after_bind(); });
  for (int i = 0; i < 500 && !server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tls_.push_back(std::move(t));
  return bound;
}

void FakeService::add_activity(const Json& item) {
  std::lock_guard<std::mutex> l(state_->mu);
  Json stored = item;
  // Numbers start at 1, so the last "seq" a client saw is also the index of the next item: the
  // third item sits at index 2 with seq 3, and after=3 continues at index 3. An item that is not
  // an object gets no number but still takes up a place.
  if (stored.is_object()) stored["seq"] = state_->activity.size() + 1;
  state_->activity.push_back(std::move(stored));
}

void FakeService::set_inflight(uint64_t count) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->inflight = count;
}

void FakeService::set_doh(const std::string& name, std::vector<std::string> addresses) {
  std::lock_guard<std::mutex> l(state_->mu);
  // Replaces the whole address list of the name; it does not add to it.
  state_->doh[name] = std::move(addresses);
}

// Built from the port that start() bound, so it is meaningful only after start() has succeeded.
// These three take no lock, which lets handlers call them while holding it.
std::string FakeService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeService::api_base() const { return origin() + "/v1"; }
std::string FakeService::pay_origin() const {
  return "http://127.0.0.2:" + std::to_string(pay_port_);
}

void FakeService::set_topup_info(std::optional<Json> data) {
  std::lock_guard<std::mutex> l(state_->mu);
  // An empty value makes /api/user/topup/info answer with a refusal in place of the options.
  state_->topup_info = std::move(data);
}

void FakeService::set_pay_auto(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->pay_auto = delay;
}

std::vector<LoggedRequest> FakeService::pay_requests() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->pay_log;
}

void FakeService::add_redeem_code(const std::string& code, double quota) {
  std::lock_guard<std::mutex> l(state_->mu);
  // Adding a code again replaces its quota, and a code that was already redeemed becomes usable
  // once more.
  state_->redeem_codes[code] = quota;
}

void FakeService::set_checkin_award(double quota) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->checkin_award = quota;
}

void FakeService::set_chat_reply(std::string reply) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->chat_reply = std::move(reply);
}

// Answers the payment provider's pages. There is no login here: the trade number alone leads to
// the order, and the order names the user to credit. The state lock is held throughout, so only
// helpers that do not lock may be called.
void FakeService::handle_pay(const httplib::Request& req, httplib::Response& res) {
  LoggedRequest logged;
  logged.method = req.method;
  logged.target = req.target;
  logged.path = req.path;
  logged.body = req.body;
  std::lock_guard<std::mutex> l(state_->mu);
  // Logged before the order is looked up, so probes and requests with an unknown trade number show
  // up in pay_requests() too.
  state_->pay_log.push_back(logged);
  std::string trade = req.get_param_value("out_trade_no");
  auto order = state_->orders.find(trade);
  if (req.method == "GET" && req.path == "/pay" && order != state_->orders.end()) {
    std::string back = origin() + "/console/topup?paid=1";
    // The page checks whether it can see the app's script bridge and reports 1 or 0 through
    // /pay/probe, so the result can be read from the payment log. TRADE, AMOUNT, BACK and AUTO are
    // marks that are filled in below.
    std::string page =
        R"(<!doctype html><html><head><meta charset="utf-8"><title>付款</title></head>
<body style="font-family:sans-serif;text-align:center;padding-top:60px;background:#f4f7ff">
<h1>收银台（测试）</h1><p>订单 TRADE，应付 ¥AMOUNT.00</p><p id="bridge"></p>
<button id="paid" style="font-size:20px;padding:8px 24px">付好了</button>
<script>
var h = window.webkit && window.webkit.messageHandlers;
var seen = !!(h && h.dure) || !!window.__DURE__;
document.getElementById('bridge').textContent = seen ? '这个页面看得到 DUre' : '这个页面碰不到 DUre';
fetch('/pay/probe?bridge=' + (seen ? 1 : 0)).catch(function () {});
function pay() {
  fetch('/pay/done?out_trade_no=TRADE', {method: 'POST'}).then(function () { location.href = 'BACK'; });
}
document.getElementById('paid').onclick = pay;
if (AUTO > 0) setTimeout(pay, AUTO);
</script></body></html>)";
    auto put = [&](const std::string& mark, const std::string& value) {
      // Replaces each occurrence of the mark and moves on behind the inserted value. Without that
      // step a value containing its own mark would be replaced forever.
      for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at))
        page.replace(at, mark.size(), value), at += value.size();
    };
    put("TRADE", trade);
    put("AMOUNT", std::to_string(order->second.amount));
    put("BACK", back);
    put("AUTO", std::to_string(state_->pay_auto.count()));
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
    return;
  }
  if (req.method == "POST" && req.path == "/pay/done" && order != state_->orders.end()) {
    // The flag makes payment count once: a repeated POST, say from the button after the timer has
    // fired, gets 200 again but adds no quota.
    if (!order->second.paid) {
      order->second.paid = true;
      // The amount in yuan, credited at the display's exchange rate.
      double per_unit = state_->status.value("quota_per_unit", 500000.0);
      double rate = state_->status.value("usd_exchange_rate", 7.0);
      // With the default status an order of 70 adds 70 / 7.0 * 500000 = 5000000.
      state_->users[order->second.user].quota +=
          static_cast<double>(order->second.amount) / rate * per_unit;
    }
    res.status = 200;
    res.set_content("{}", "application/json");
    return;
  }
  res.status = req.path == "/pay/probe" ? 204 : 404;
}

// Serves top-up, redemption and check-in for the given user. handle calls it with the state lock
// held, which is why it touches the state directly. False means the request is none of these, and
// handle goes on with its own routes.
bool FakeService::serve_topup(const httplib::Request& req, httplib::Response& res,
                              const std::string& user) {
  State& s = *state_;
  const std::string& path = req.path;
  const std::string& m = req.method;
  // Returns true so that "return reply(...)" both answers the request and reports it as handled.
  auto reply = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
    return true;
  };
  if (m == "GET" && path == "/api/user/topup/info") {
    if (!s.topup_info) return reply(200, failure("无权进行此操作"));
    return reply(200, envelope(*s.topup_info));
  }
  Json body = read_body(req.body);
  if (m == "POST" && path == "/api/user/pay") {
    // This endpoint does not use the envelope: its refusals are status 200 with "message" set to
    // "error" and the reason in "data".
    if (!body.is_object() || !body.value("amount", Json()).is_number_integer() ||
        !body.value("payment_method", Json()).is_string())
      return reply(200, Json{{"message", "error"}, {"data", "参数错误"}});
    int64_t amount = body["amount"].get<int64_t>();
    std::string method = body["payment_method"].get<std::string>();
    Json info = s.topup_info.value_or(Json::object());
    int64_t min =
        info.value("min_topup", Json(0)).is_number_integer() ? info["min_topup"].get<int64_t>() : 0;
    // With the default minimum of 10 an amount of 9 is refused and 10 passes.
    if (amount < min)
      return reply(200, Json{{"message", "error"},
                             {"data", "amount cannot be less than " + std::to_string(min)},
                             {"message_params", {{"min", min}}}});
    // Options without a "pay_methods" field accept any method. Once the field is there, only a
    // listed type passes, and a value that is not an array offers nothing.
    bool offered = !info.contains("pay_methods");
    if (info.value("pay_methods", Json()).is_array())
      for (const auto& pm : info["pay_methods"])
        offered = offered || (pm.is_object() && pm.value("type", Json()) == method);
    if (!offered)
      return reply(200, Json{{"message", "error"}, {"data", "Payment method not found"}});
    std::string trade = "T" + random_alnum(12);
    // The user is kept with the order because the later payment request comes in on the other
    // server, without a login.
    s.orders[trade] = {user, amount, false};
    Json data = Json::object();
    // The payment page finds the order by this "out_trade_no", so the client has to carry it over
    // to the url given in the answer.
    data["out_trade_no"] = trade;
    data["type"] = method;
    // Orders are in whole units, so 30 is written as "30.00".
    data["money"] = std::to_string(amount) + ".00";
    return reply(200, Json{{"message", "success"}, {"url", pay_origin() + "/pay"}, {"data", data}});
  }
  if (m == "POST" && path == "/api/user/topup") {
    std::string code = body.is_object() && body.value("key", Json()).is_string()
                           ? body["key"].get<std::string>()
                           : std::string();
    auto it = s.redeem_codes.find(code);
    if (it == s.redeem_codes.end()) return reply(200, failure("无效的兑换码"));
    // Copied before the erase, which ends the life of the entry. Erasing is what makes a code work
    // once.
    double quota = it->second;
    s.redeem_codes.erase(it);
    s.users[user].quota += quota;
    return reply(200, envelope(quota));
  }
  if (path == "/api/user/helper/checkin") {
    // Creates an unset mark for a user seen for the first time. Nothing clears a mark later, so a
    // user can check in once in the lifetime of the service, whatever the date.
    bool& done = s.checked_in[user];
    if (m == "GET")
      return reply(
          200, envelope(Json{{"stats", {{"checked_in_today", done}, {"total", done ? 1 : 0}}}}));
    if (m == "POST") {
      if (done) return reply(200, failure("Already checked in today"));
      done = true;
      s.users[user].quota += s.checkin_award;
      return reply(200, envelope(Json{{"quota_awarded", s.checkin_award}}));
    }
  }
  return false;
}

// Queues an answer behind those already waiting for the path. An empty method matches every
// method.
void FakeService::script(const std::string& path, Scripted answer, const std::string& method) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->scripts.push_back({path, {method, std::move(answer)}});
}

void FakeService::unauthorized_for_next(const std::string& path, int calls) {
  // Passes calls on as the times of the answer, so zero or less keeps refusing until
  // clear_scripts().
  script(path, Scripted::json(401, failure("无权进行此操作，未登录"), calls));
}

void FakeService::clear_scripts() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->scripts.clear();
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> l(state_->mu);
  // Returns a copy, so the caller can go through it while new requests are being logged.
  return state_->log;
}

std::vector<LoggedRequest> FakeService::requests_to(const std::string& path,
                                                    const std::string& method) const {
  std::vector<LoggedRequest> out;
  // Does not lock itself: requests() does, and the filter then runs on the copy. An empty method
  // lets every method through.
  for (auto& r : requests())
    if (r.path == path && (method.empty() || r.method == method)) out.push_back(r);
  return out;
}

void FakeService::clear_log() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->log.clear();
}

// The inner block gives up the lock before issue_login, which takes it again. Returns a login
// token for the new user.
std::string FakeService::add_user(const FakeUser& user) {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->users[user.username] = user;
    // The first user added becomes the one who signs in at /helper-login, until set_sign_in names
    // another.
    if (state_->sign_in_user.empty()) state_->sign_in_user = user.username;
  }
  return issue_login(user.username);
}

std::string FakeService::issue_login(const std::string& username) {
  std::string token = "bvt_" + random_alnum(40);
  std::lock_guard<std::mutex> l(state_->mu);
  state_->logins[token] = username;
  return token;
}

// Registers a token chosen by the caller, where issue_login makes up its own. A known token is
// moved to the given user.
void FakeService::accept_login(const std::string& token, const std::string& username) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->logins[token] = username;
}

bool FakeService::login_valid(const std::string& token) const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->logins.count(token) > 0;
}

void FakeService::set_quota(const std::string& username, double quota) {
  std::lock_guard<std::mutex> l(state_->mu);
  // An unknown name creates a user here, with the other fields at their defaults.
  state_->users[username].quota = quota;
}

void FakeService::set_sign_in(const std::string& username, SignInMode mode) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->sign_in_user = username;
  state_->sign_in_mode = mode;
}

void FakeService::set_welcome_quota(const Json& quota) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->welcome_quota = quota;
}

void FakeService::set_exchange_token(std::optional<Json> token) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->exchange_token = std::move(token);
}

std::vector<std::string> FakeService::device_ids() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->devices;
}

int64_t FakeService::add_token(const std::string& username, FakeToken token) {
  std::lock_guard<std::mutex> l(state_->mu);
  // An id of 0 asks for the next free one. A given id pushes the counter past it: id 7 while
  // next_id is 1 makes next_id 8, and the next token gets 8.
  if (token.id == 0) token.id = state_->next_id;
  state_->next_id = std::max(state_->next_id, token.id + 1);
  // A caller may fix the key; otherwise 48 random characters are used.
  if (token.key.empty()) token.key = random_alnum(48);
  state_->tokens.push_back({token, username, Json::object()});
  return token.id;
}

std::vector<FakeToken> FakeService::tokens(const std::string& username) const {
  std::lock_guard<std::mutex> l(state_->mu);
  std::vector<FakeToken> out;
  for (const auto& t : state_->tokens)
    if (t.owner == username) out.push_back(t.token);
  return out;
}

std::optional<FakeToken> FakeService::token(int64_t id) const {
  std::lock_guard<std::mutex> l(state_->mu);
  for (const auto& t : state_->tokens)
    if (t.token.id == id) return t.token;
  return std::nullopt;
}

void FakeService::set_token_extra(int64_t id, const Json& extra) {
  std::lock_guard<std::mutex> l(state_->mu);
  // An unknown id is ignored. The new extras replace the earlier ones as a whole.
  if (auto* t = state_->find_token(id)) t->extra = extra;
}

void FakeService::set_groups(const Json& groups) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->groups = groups;
}

void FakeService::set_group_models(const std::string& group, std::vector<std::string> models) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->group_models[group] = std::move(models);
}

void FakeService::set_status(const Json& data) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->status = data;
}

void FakeService::set_pricing(const Json& data) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->pricing = data;
}

void FakeService::set_health(std::optional<Json> document) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->health = std::move(document);
}

// Fills the service with one user, groups, two tokens, a redeem code and a health document, and
// returns the user's login token. It goes through the locking setters, so it must be called
// without the lock.
std::string FakeService::seed_demo() {
  std::string login = add_user({"demo", "演示用户", "DEMO42", 3500000, 250000});
  set_groups(Json::parse(R"({
    "default": {"desc": "默认：日常够用", "ratio": 1},
    "国模平价": {"desc": "国模平价：国产模型，便宜", "ratio": 0.5},
    "auto": {"desc": "自动：按线路选", "ratio": 1},
    "生图": {"desc": "生图：画图用", "ratio": 1}
  })"));
  set_group_models("default", {"gpt-4o", "claude-sonnet-4", "deepseek-chat", "gpt-image-1"});
  set_group_models("国模平价", {"deepseek-chat", "glm-4.6", "kimi-k2", "qwen3-coder"});
  set_group_models("生图",
                   {"gpt-image-2.5-1k", "gpt-image-2.5-2k", "gpt-image-2.5-4k", "nano-banana-pro"});
  FakeToken a;
  a.name = "日常";
  a.group = "default";
  add_token("demo", a);
  FakeToken b;
  b.name = "便宜的";
  b.group = "国模平价";
  b.unlimited_quota = false;
  b.remain_quota = 2500000;
  b.used_quota = 500000;
  add_token("demo", b);
  add_redeem_code("DEMO-10", 700000);
  set_health(Json::parse(R"({"at": 1700000000, "models": [
    {"group": "default", "model": "gpt-4o", "status": "ok", "first": 0.8},
    {"group": "国模平价", "model": "deepseek-chat", "status": "slow", "first": 3.1}]})"));
  return login;
}

void FakeService::set_update(const std::string& version, std::string archive,
                             const std::string& minisig) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->update = State::Update{version, std::move(archive), minisig};
}

void FakeService::clear_update() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->update.reset();
}

// Both the "url" in latest-linux.json and the download route use this, so the two cannot drift
// apart. Version 1.2.0 gives /_s/helper/bv-helper-1.2.0.tar.gz.
std::string FakeService::update_archive_path(const std::string& version) {
  return "/_s/helper/bv-helper-" + version + ".tar.gz";
}

void FakeService::enable_control(bool on) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->control = on;
}

// Lets another process steer the service over HTTP. handle calls it first, so control calls that
// are answered here are neither logged nor open to scripting. With control switched off it returns
// false and the path is treated like any other.
bool FakeService::handle_control(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/__fake/", 0) != 0) return false;
  {
    // Locked for this test only, because the branches below call methods that take the same lock.
    std::lock_guard<std::mutex> l(state_->mu);
    if (!state_->control) return false;
  }
  auto reply = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  if (req.method == "POST" && req.path == "/__fake/script") {
    Json b = read_body(req.body);
    if (!b.is_object() || !b.value("path", Json()).is_string()) {
      reply(400, failure("path missing"));
      return true;
    }
    Scripted answer;
    // value() throws when a field is present with another type, such as "status": "500"; the
    // caller then gets a 400 with the reason.
    try {
      answer.status = b.value("status", 200);
      if (b.contains("body")) {
        // A string is sent as it stands, which allows bodies that are not JSON; anything else is
        // written out as JSON.
        answer.body = b["body"].is_string() ? b["body"].get<std::string>() : b["body"].dump();
      } else if (answer.status == 401) {
        answer.body = failure("无权进行此操作，未登录").dump();
      } else {
        answer.body = failure("scripted").dump();
      }
      // Without "times" the answer stays until /__fake/clear.
      answer.times = b.value("times", -1);
      answer.delay = std::chrono::milliseconds(b.value("delay_ms", 0));
      answer.drop = b.value("drop", false);
    } catch (const Json::exception& e) {
      reply(400, failure(e.what()));
      return true;
    }
    script(b["path"].get<std::string>(), std::move(answer), b.value("method", std::string()));
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "POST" && req.path == "/__fake/picture") {
    Json b = read_body(req.body);
    // The unsigned test turns away negative numbers and fractions before the conversion to
    // uint32_t.
    if (!b.is_object() || !b.value("width", Json()).is_number_unsigned() ||
        !b.value("height", Json()).is_number_unsigned()) {
      reply(400, failure("width and height wanted"));
      return true;
    }
    set_picture(
        solid_png(b["width"].get<uint32_t>(), b["height"].get<uint32_t>(), 0x33, 0x66, 0x99));
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "GET" && req.path == "/__fake/image-micros") {
    reply(200, Json(image_request_micros()));
    return true;
  }
  if (req.method == "POST" && req.path == "/__fake/update") {
    Json b = read_body(req.body);
    std::optional<std::string> archive;
    if (b.is_object() && b.value("archive", Json()).is_string())
      archive = decode_base64_standard(b["archive"].get<std::string>());
    // The order matters: archive is set only when b is an object, so value() is not reached on
    // anything else, where it would throw. Text that does not decode as Base64 is refused here as
    // well.
    if (!archive || !b.value("version", Json()).is_string() ||
        !b.value("minisig", Json()).is_string()) {
      reply(400, failure("version, archive (Base64) and minisig wanted"));
      return true;
    }
    set_update(b["version"].get<std::string>(), std::move(*archive),
               b["minisig"].get<std::string>());
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "POST" && req.path == "/__fake/activity") {
    Json b = read_body(req.body);
    if (!b.is_object()) {
      reply(400, failure("an object wanted"));
      return true;
    }
    // Both fields are optional and one of the wrong type is skipped. Each item locks separately,
    // so a reader of the feed may see part of a batch.
    if (b.contains("items") && b["items"].is_array())
      for (const Json& item : b["items"]) add_activity(item);
    if (b.contains("inflight") && b["inflight"].is_number_unsigned())
      set_inflight(b["inflight"].get<uint64_t>());
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "POST" && req.path == "/__fake/pay") {
    Json b = read_body(req.body);
    if (!b.is_object() || !b.value("auto_ms", Json()).is_number_unsigned()) {
      reply(400, failure("auto_ms wanted"));
      return true;
    }
    set_pay_auto(std::chrono::milliseconds(b["auto_ms"].get<int64_t>()));
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "GET" && req.path == "/__fake/pay-requests") {
    Json list = Json::array();
    for (const auto& r : pay_requests())
      list.push_back(Json{{"method", r.method}, {"target", r.target}});
    reply(200, list);
    return true;
  }
  if (req.method == "GET" && req.path == "/__fake/quota") {
    std::lock_guard<std::mutex> l(state_->mu);
    // Uses find so that asking about an unknown user does not create one. The lock stays on while
    // the answer is built, because the iterator points into the map.
    auto it = state_->users.find(req.get_param_value("user"));
    reply(it == state_->users.end() ? 404 : 200,
          it == state_->users.end() ? Json(nullptr) : Json(it->second.quota));
    return true;
  }
  if (req.method == "POST" && req.path == "/__fake/clear") {
    clear_scripts();
    reply(200, envelope(nullptr));
    return true;
  }
  if (req.method == "GET" && req.path == "/__fake/requests") {
    Json list = Json::array();
    std::string path = req.get_param_value("path");
    for (const auto& r : path.empty() ? requests() : requests_to(path))
      list.push_back(Json{{"method", r.method}, {"target", r.target}, {"body", r.body}});
    reply(200, list);
    return true;
  }
  // Unknown control paths end here, so they do not reach the normal routes or the log.
  reply(404, failure("no such control"));
  return true;
}

// Takes a request from any listener except the payment server. raw_body and parts go into the log
// and the image routes; the other routes read req.body. The order of the stages below decides what
// a script can override and what gets logged.
void FakeService::handle(const httplib::Request& req, httplib::Response& res,
                         const std::string& raw_body, std::vector<FormPart> parts) {
  if (handle_control(req, res)) return;
  LoggedRequest logged;
  logged.method = req.method;
  logged.target = req.target;
  logged.path = req.path;
  // httplib itself adds these four entries to the headers; leaving them out keeps the log to what
  // the client sent.
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
      logged.headers.emplace_back(k, v);
  logged.body = raw_body;
  logged.parts = std::move(parts);
  // Tells which of the listening addresses the client connected to.
  logged.local_address = req.get_header_value("LOCAL_ADDR");

  auto reply = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };

  std::optional<Scripted> scripted;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Logged before any script is applied, so refused, delayed and dropped requests are counted
    // too.
    state_->log.push_back(logged);
    for (auto it = state_->scripts.begin(); it != state_->scripts.end(); ++it) {
      auto& [path, rule] = *it;
      auto& [method, answer] = rule;
      if (path != req.path || (!method.empty() && method != req.method)) continue;
      // Copied first, as the erase below would destroy the rule. With times 2 the first match
      // leaves 1 and the second removes the rule; -1 is not counted down. The loop must end after
      // an erase because the iterator is no longer valid.
      scripted = answer;
      if (answer.times > 0 && --answer.times == 0) state_->scripts.erase(it);
      break;
    }
  }
  if (scripted) {
    // Waiting is done without the lock, so other requests are served in the meantime.
    if (scripted->hold.valid()) scripted->hold.wait();
    if (scripted->delay.count() > 0) std::this_thread::sleep_for(scripted->delay);
    if (scripted->drop) {
      res.status = 200;
      // Announces 64 bytes and then fails without sending one, so the client sees a 200 whose body
      // breaks off.
      res.set_content_provider(64, "application/json",
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = scripted->status;
    res.set_content(scripted->body, scripted->content_type);
    return;
  }
  // Has to come before the lock below, since the image routes call key_enabled, which takes it.
  if (serve_images(req, res, logged)) return;

  // Held from here to the end of the request. Everything called below, serve_topup included,
  // relies on it and must not lock again.
  std::unique_lock<std::mutex> l(state_->mu);
  State& s = *state_;
  const std::string& path = req.path;
  const std::string& m = req.method;

  // Pages and documents that need no login.
  if (m == "GET" && path == "/helper-login") {
    std::string state = req.get_param_value("state");
    std::string port = req.get_param_value("port");
    std::string challenge = req.get_param_value("code_challenge");
    std::string back = "http://127.0.0.1:" + port + "/callback?state=";
    // A denied sign-in still calls back with the state but without a code.
    if (s.sign_in_mode == SignInMode::Deny) {
      back += state;
    } else {
      std::string code = random_alnum(24);
      // Keeps the challenge under the new code until the client exchanges the code with the
      // matching verifier.
      s.codes[code] = {challenge, s.sign_in_user};
      // In Stale mode state "abc" comes back as "oldabc", so a client that compares the two sees a
      // mismatch.
      back += (s.sign_in_mode == SignInMode::Stale ? "old" + state : state) + "&code=" + code;
    }
    res.status = 302;
    res.set_header("Location", back);
    res.set_content("<!doctype html><a href=\"" + back + "\">继续</a>", "text/html; charset=utf-8");
    return;
  }
  if (m == "GET" && path == "/resolve") {
    Json answer = Json::array();
    auto it = s.doh.find(req.get_param_value("name"));
    // Type 1 is the IPv4 address record, the only type answered.
    if (it != s.doh.end() && req.get_param_value("type") == "1") {
      for (const auto& a : it->second)
        answer.push_back(Json{{"name", it->first + "."}, {"type", 1}, {"TTL", 300}, {"data", a}});
    }
    Json body{
        {"Status", 0},
        {"Question", Json::array({Json{{"name", req.get_param_value("name")}, {"type", 1}}})}};
    // An unknown name still gets status 0, only without the "Answer" field.
    if (!answer.empty()) body["Answer"] = answer;
    return reply(200, body);
  }
  if (m == "GET" && path == "/api/status") return reply(200, envelope(s.status));
  if (m == "GET" && path == "/api/pricing") return reply(200, envelope(s.pricing));
  if (m == "GET" && path == "/_s/helper/latest-linux.json") {
    if (!s.update) return reply(404, failure("not found"));
    return reply(200, Json{{"version", s.update->version},
                           {"url", origin() + update_archive_path(s.update->version)},
                           {"signature", base64_standard(s.update->minisig)}});
  }
  // Only the version now on offer can be downloaded; the path of an earlier one falls through to
  // the 404 below.
  if (m == "GET" && s.update && path == update_archive_path(s.update->version)) {
    res.status = 200;
    res.set_content(s.update->archive, "application/gzip");
    return;
  }
  if (m == "GET" && path == "/_s/helper/health.json") {
    if (!s.health) return reply(404, failure("not found"));
    return reply(200, *s.health);
  }
  if (m == "POST" && path == "/api/user/helper/token") {
    Json body = read_body(req.body);
    if (!body.is_object() || !body.value("code", Json()).is_string() ||
        !body.value("code_verifier", Json()).is_string())
      return reply(400, failure("参数不对"));
    auto it = s.codes.find(body["code"].get<std::string>());
    if (it == s.codes.end()) return reply(200, failure("授权码不对", "HELPER_LOGIN_INVALID"));
    // Copied because the erase on the next line destroys the entry.
    PendingCode pending = it->second;
    s.codes.erase(it);  // one use only
    std::string verifier = body["code_verifier"].get<std::string>();
    // The challenge sent at sign-in must equal the URL-safe Base64 of the verifier's SHA-256. The
    // code is already gone at this point, so a wrong verifier uses it up and the client has to
    // sign in again.
    if (base64_url(sha256_bytes(verifier)) != pending.challenge)
      return reply(200, failure("授权码不对", "HELPER_LOGIN_INVALID"));
    s.devices.push_back(body.value("device_id", Json("")).is_string()
                            ? body.value("device_id", std::string())
                            : std::string());
    Json data = Json::object();
    if (s.exchange_token) {
      data["access_token"] = *s.exchange_token;
    } else {
      std::string login = "bvt_" + random_alnum(40);
      s.logins[login] = pending.username;
      data["access_token"] = login;
    }
    data["welcome_quota"] = s.welcome_quota;
    return reply(200, envelope(data));
  }
  if (m == "GET" && path == "/v1/models") {
    std::string key = bearer_key(req.get_header_value("Authorization"));
    for (const auto& t : s.tokens) {
      if (t.token.key != key || t.token.status != 1) continue;
      Json list = Json::array();
      // A group without models gives an empty list, not an error.
      for (const auto& id : s.group_models[t.token.group])
        list.push_back(Json{{"id", id}, {"object", "model"}, {"owned_by", "brastonvik"}});
      return reply(200, Json{{"object", "list"}, {"data", list}});
    }
    return reply(401, Json{{"error", {{"message", "无效的令牌"}, {"type", "invalid_request"}}}});
  }

  if (m == "POST" && path == "/v1/chat/completions") {
    std::string key = bearer_key(req.get_header_value("Authorization"));
    bool enabled = false;
    for (const auto& t : s.tokens) enabled = enabled || (t.token.key == key && t.token.status == 1);
    if (!enabled)
      return reply(401, Json{{"error", {{"message", "无效的令牌"}, {"type", "invalid_request"}}}});
    Json body = read_body(req.body);
    // The text is the fixed reply whatever was asked; only the model name is taken from the
    // request.
    Json message{{"role", "assistant"}, {"content", s.chat_reply}};
    return reply(
        200,
        Json{{"id", "chatcmpl-fake"},
             {"object", "chat.completion"},
             {"model", body.is_object() ? body.value("model", Json("")) : Json("")},
             {"choices",
              Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}});
  }

  // Everything else is the signed-in user's.
  std::string auth = req.get_header_value("Authorization");
  std::string login = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  auto who = s.logins.find(login);
  // This order means that an unknown path outside /api/ gets 404 even without a login, while any
  // path under /api/ gets 401 until the login is valid.
  if (path.rfind("/api/", 0) != 0) return reply(404, failure("not found"));
  if (who == s.logins.end()) return reply(401, failure("无权进行此操作，未登录"));
  const std::string user = who->second;
  // A login may name a user that was never added, through accept_login for instance; the entry is
  // then created here with default values.
  FakeUser& u = s.users[user];

  if (m == "POST" && path == "/api/user/helper/logout") {
    // Ends this login only; other tokens of the same user keep working.
    s.logins.erase(who);
    return reply(200, envelope(nullptr));
  }
  if (m == "GET" && path == "/api/user/self") {
    return reply(200, envelope(Json{{"id", 1},
                                    {"username", u.username},
                                    {"display_name", u.display_name},
                                    {"quota", u.quota},
                                    {"used_quota", 0},
                                    {"aff_code", u.aff_code},
                                    {"group", "default"}}));
  }
  if (m == "GET" && path == "/api/log/self/stat")
    return reply(200, envelope(Json{{"quota", u.today_quota}, {"rpm", 0}, {"tpm", 0}}));
  if (m == "GET" && path == "/api/user/self/groups") return reply(200, envelope(s.groups));
  if (m == "GET" && path == "/api/user/helper/activity") {
    uint64_t after = 0;
    std::string given = req.get_param_value("after");
    // Leaves after at 0 when the parameter is missing or is not a number, which returns the whole
    // feed.
    std::from_chars(given.data(), given.data() + given.size(), after);
    Json items = Json::array();
    // With 5 items, after=3 returns those at indexes 3 and 4, numbered 4 and 5. A value past the
    // end returns none, and "seq" still tells the client where the feed stands.
    for (size_t i = after; i < s.activity.size(); ++i) items.push_back(s.activity[i]);
    return reply(200, envelope(Json{
                          {"items", items}, {"seq", s.activity.size()}, {"inflight", s.inflight}}));
  }
  if (serve_topup(req, res, user)) return;

  // Static, so each pattern is compiled once. regex_match wants the whole path, so
  // /api/token/5/key does not match this first pattern.
  static const std::regex kTokenId(R"(/api/token/(\d+))");
  static const std::regex kTokenKey(R"(/api/token/(\d+)/key)");
  std::smatch match;
  if (m == "GET" && path == "/api/token/") {
    size_t page_size = 10;
    if (req.has_param("page_size")) page_size = std::stoul(req.get_param_value("page_size"));
    Json items = Json::array();
    size_t total = 0;
    for (const auto& t : s.tokens) {
      if (t.owner != user) continue;
      ++total;
      // Counting goes on after the page is full: with 12 tokens and a page size of 10 the answer
      // has 10 items and a total of 12. Keys are masked here; the POST route for the key gives the
      // full one.
      if (items.size() < page_size) items.push_back(s.token_json(t, false));
    }
    return reply(
        200,
        envelope(Json{{"page", 1}, {"page_size", page_size}, {"total", total}, {"items", items}}));
  }
  if (m == "POST" && std::regex_match(path, match, kTokenKey)) {
    StoredToken* t = s.find_token(std::stoll(match[1]));
    // Another user's token gets the same answer as a missing one, so the reply does not tell
    // whether the id exists.
    if (!t || t->owner != user) return reply(200, failure("令牌不存在"));
    return reply(200, envelope(Json{{"key", t->token.key}}));
  }
  if (m == "GET" && std::regex_match(path, match, kTokenId)) {
    StoredToken* t = s.find_token(std::stoll(match[1]));
    if (!t || t->owner != user) return reply(200, failure("令牌不存在"));
    Json j = s.token_json(*t, false);
    // Sent for a single token only; the list above does not carry this field.
    j["auto_groups"] = Json::array({"default"});
    return reply(200, envelope(j));
  }
  if (m == "DELETE" && std::regex_match(path, match, kTokenId)) {
    int64_t id = std::stoll(match[1]);
    // The owner is part of the match, so a user cannot delete someone else's token by its id.
    auto it = std::find_if(s.tokens.begin(), s.tokens.end(), [&](const StoredToken& t) {
      return t.token.id == id && t.owner == user;
    });
    if (it == s.tokens.end()) return reply(200, failure("令牌不存在"));
    s.tokens.erase(it);
    return reply(200, envelope(nullptr));
  }
  Json body = read_body(req.body);
  if (m == "POST" && path == "/api/token/") {
    if (!body.is_object() || !body.value("name", Json()).is_string() ||
        !body.value("group", Json()).is_string())
      return reply(200, failure("参数不对"));
    FakeToken t;
    t.id = s.next_id++;
    t.name = body["name"].get<std::string>();
    t.group = body["group"].get<std::string>();
    t.key = random_alnum(48);
    // Missing fields give an unlimited token with no remaining quota and an expiry of -1.
    t.unlimited_quota = body.value("unlimited_quota", true);
    t.remain_quota = body.value("remain_quota", 0.0);
    t.expired_time = body.value("expired_time", int64_t{-1});
    s.tokens.push_back({t, user, Json::object()});
    // The answer does not name the new token, so a client has to list its tokens to learn the id.
    return reply(200, envelope(nullptr));
  }
  if (m == "PUT" && path == "/api/token/") {
    if (!body.is_object() || !body.value("id", Json()).is_number_integer())
      return reply(200, failure("参数不对"));
    StoredToken* t = s.find_token(body["id"].get<int64_t>());
    if (!t || t->owner != user) return reply(200, failure("令牌不存在"));
    // With status_only=true nothing but the status changes. Without it the status stays as it is,
    // even if the body contains one.
    if (req.get_param_value("status_only") == "true") {
      t->token.status = body.value("status", t->token.status);
      return reply(200, envelope(nullptr));
    }
    // Each field left out of the body keeps its current value, so a partial update is possible.
    t->token.name = body.value("name", t->token.name);
    t->token.group = body.value("group", t->token.group);
    t->token.unlimited_quota = body.value("unlimited_quota", t->token.unlimited_quota);
    t->token.remain_quota = body.value("remain_quota", t->token.remain_quota);
    t->token.expired_time = body.value("expired_time", t->token.expired_time);
    return reply(200, envelope(nullptr));
  }
  return reply(404, failure("not found"));
}

}  // namespace dure::fake
