#pragma once
// A stand-in for the Brastonvik website and API on 127.0.0.1, for tests and local runs. It keeps
// users with their login tokens, one-time sign-in codes with their PKCE challenge, an ordered
// key store per user, groups with their models, the money display settings, the pricing list and
// the line-health document. Any path can be scripted (a status with a body, a number of calls, a
// delay, a dropped connection), and every request is logged as it arrived.
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dure::fake {

// One part of a multipart form, its bytes as they arrived.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string bytes;
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // raw (empty for a multipart form: see parts)
  std::vector<FormPart> parts;  // a multipart form's parts, in order
  std::string local_address;    // the address of ours the request came in on
  // The value of a header (case-insensitive name), or "" when absent.
  std::string header(const std::string& name) const;
  // The body as JSON (discarded when it is not JSON).
  Json json() const;
};

struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int times = -1;  // answers this many calls, then the path works as usual again; -1: always
  std::chrono::milliseconds delay{0};
  // When valid, the answer waits until the test releases it (sets the promise's value, or the
  // promise goes away).
  std::shared_future<void> hold;
  bool drop = false;  // the connection is closed before the answer is whole
  static Scripted json(int status, const Json& body, int times = -1);
  static Scripted html(int status, std::string body, int times = -1);
  static Scripted dropped(int times = -1);
};

enum class SignInMode { Approve, Deny, Stale };

struct FakeUser {
  std::string username;
  std::string display_name;
  std::string aff_code;
  double quota = 0;
  double today_quota = 0;
};

struct FakeToken {
  int64_t id = 0;  // assigned when 0
  std::string name;
  std::string key;  // full key, without the "sk-" prefix
  std::string group = "default";
  int64_t status = 1;
  double used_quota = 0;
  double remain_quota = 0;
  bool unlimited_quota = true;
  int64_t expired_time = -1;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one) and answers the bound port.
  int start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string origin() const;    // http://127.0.0.1:<port>
  std::string api_base() const;  // origin + "/v1"

  // Scripting by path (without the query); method "" matches every method.
  void script(const std::string& path, Scripted answer, const std::string& method = "");
  void unauthorized_for_next(const std::string& path, int calls);
  void clear_scripts();

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(const std::string& path,
                                         const std::string& method = "") const;
  void clear_log();

  // Accounts. add_user answers a login token issued for the user.
  std::string add_user(const FakeUser& user);
  std::string issue_login(const std::string& username);
  // Takes a login token issued elsewhere (a second fake standing for another server of the API).
  void accept_login(const std::string& token, const std::string& username);
  bool login_valid(const std::string& token) const;
  void set_quota(const std::string& username, double quota);
  // The sign-in page: which user approves, and how.
  void set_sign_in(const std::string& username, SignInMode mode);
  void set_welcome_quota(const Json& quota);
  // Overrides the access_token of the next exchanges (a token of the wrong form).
  void set_exchange_token(std::optional<Json> token);
  std::vector<std::string> device_ids() const;

  // Keys, in list order per user.
  int64_t add_token(const std::string& username, FakeToken token);
  std::vector<FakeToken> tokens(const std::string& username) const;
  std::optional<FakeToken> token(int64_t id) const;
  // Raw extra members a listed or read token carries (kept after the known ones).
  void set_token_extra(int64_t id, const Json& extra);

  // Groups: name -> {"desc": ..., ...}, in this order; the chat models each group's keys list.
  void set_groups(const Json& groups);
  void set_group_models(const std::string& group, std::vector<std::string> models);
  // The data of "/api/status", of "/api/pricing" and the whole line-health document.
  void set_status(const Json& data);
  void set_pricing(const Json& data);
  void set_health(std::optional<Json> document);

  // The image tool. The website's copy of the configuration at "/_s/helper/image-tool.json"
  // (none: 404). "/v1/images/generations" and "/v1/images/edits" want an enabled key as bearer
  // and answer the picture as b64_json (a 64 x 64 PNG unless set). The picture host under "/p/":
  // "/p/status/<n>" an empty answer of that status, "/p/redirect?to=<address>" a 302 there,
  // "/p/slow?ms=<n>" the picture after a delay, "/p/big?bytes=<n>" a body of n bytes sent in
  // pieces, any other "/p/<name>" the picture.
  void set_image_tool(std::optional<Json> document);
  void set_picture(std::string bytes);
  std::string picture() const;
  // How long the fake itself took for each images request, in microseconds, in order.
  std::vector<int64_t> image_request_micros() const;
  // The self-update: while one is set, "/_s/helper/latest-linux.json" answers the manifest
  // {"version", "url", "signature"} with the archive's address on this service and the Base64 of
  // the minisign signature text, and the archive is served at update_archive_path(version).
  // Without one the manifest answers 404.
  void set_update(const std::string& version, std::string archive, const std::string& minisig);
  void clear_update();
  static std::string update_archive_path(const std::string& version);

  // The activity feed "/api/user/helper/activity" of every signed-in user: the items added so
  // far, each given the next sequence number ("seq", from 1); a request with "?after=N" gets those
  // after N. The answer's "seq" is the last number given (0 before any) and "inflight" the count
  // set. A script of that path with status 404 stands for a service without the feed.
  void add_activity(const Json& item);
  void set_inflight(uint64_t count);
  // A DNS-over-HTTPS resolver at "/resolve?name=<host>&type=1" (no login): the IPv4 addresses
  // given for a name as type-1 records, in order; other names get an answer without records.
  void set_doh(const std::string& name, std::vector<std::string> addresses);

  // Also serves over HTTPS on address:port (port 0: a free one) with the certificate and key
  // (PEM files); answers the bound port, or -1. May be called for several addresses.
  int listen_tls(const std::string& address, int port, const std::string& cert_file,
                 const std::string& key_file);

  // Top-up, redeem and check-in. "/api/user/topup/info" answers the data set here (none: a
  // failing envelope). "/api/user/pay" refuses an amount below min_topup of that data and a
  // method outside its pay_methods, and otherwise answers the payment page on the pay origin
  // with three parameters, money among them ("30.00"). The payment page (GET "/pay" on
  // 127.0.0.2) reports whether it sees a page bridge ("/pay/probe?bridge=0|1"), and its button
  // (or, with an auto delay, a timer) pays the order ("/pay/done": the user's quota grows by the
  // amount) and sends the browser back to the website's "/console/topup?paid=1".
  void set_topup_info(std::optional<Json> data);
  void set_pay_auto(std::chrono::milliseconds delay);  // 0: wait for the button
  std::string pay_origin() const;                      // http://127.0.0.2:<port>
  std::vector<LoggedRequest> pay_requests() const;     // every request to the pay origin
  void add_redeem_code(const std::string& code, double quota);
  void set_checkin_award(double quota);
  // "/v1/chat/completions" wants an enabled key as bearer and answers this reply text (script
  // the path for errors and delays); the bodies are in the request log.
  void set_chat_reply(std::string reply);

  // Fills a demo account (for local runs): answers its login token.
  std::string seed_demo();

  // The control paths under "/__fake/" (for a test driving the service as a separate process):
  //   POST /__fake/script   {"path", "method"?, "status"?, "body"?, "times"?, "delay_ms"?,
  //                          "drop"?}; a 401 without a body answers the service's not-signed-in
  //                          failure
  //   POST /__fake/clear    forgets every script
  //   GET  /__fake/requests?path=P   [{"method", "target", "body"}...] of the requests to P
  //                          (without P: of every request)
  //   POST /__fake/picture  {"width", "height"}: the images answer a solid PNG of that size
  //   GET  /__fake/image-micros      image_request_micros()
  //   POST /__fake/activity {"items"?: [...], "inflight"?: n}: add_activity for each item,
  //                          set_inflight
  //   POST /__fake/update   {"version", "archive" (Base64), "minisig" (the signature's text)}:
  //                          set_update
  //   POST /__fake/pay      {"auto_ms"}: set_pay_auto
  //   GET  /__fake/pay-requests      [{"method", "target"}...] of the pay origin's requests
  //   GET  /__fake/quota?user=U      the user's raw quota
  // Off unless switched on; they are never logged.
  void enable_control(bool on);

 private:
  struct State;
  void handle(const httplib::Request& req, httplib::Response& res, const std::string& body,
              std::vector<FormPart> parts = {});
  bool handle_control(const httplib::Request& req, httplib::Response& res);
  // The image tool's paths; false when the path is none of them.
  bool serve_images(const httplib::Request& req, httplib::Response& res,
                    const LoggedRequest& logged);
  // The payment page's server on 127.0.0.2.
  void handle_pay(const httplib::Request& req, httplib::Response& res);
  // The signed-in paths of top-up, redeem and check-in; false when the path is none of them.
  bool serve_topup(const httplib::Request& req, httplib::Response& res, const std::string& user);
  // Whether "Authorization: Bearer <key>" names an enabled key.
  bool key_enabled(const std::string& authorization) const;

  struct ImageState;
  std::unique_ptr<State> state_;
  std::unique_ptr<ImageState> images_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  struct TlsListener;
  std::vector<std::unique_ptr<TlsListener>> tls_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> pay_server_;
  std::thread pay_thread_;
  int pay_port_ = 0;
};

}  // namespace dure::fake
