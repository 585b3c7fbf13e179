/*
 * Signs the user in through the default browser and signs out again. browser_login opens a
 * loopback listener, puts its port, a random state and the hash of a random verifier into the page
 * address, and then polls for the callback. Only a callback with the matching state can end the
 * wait; its code is exchanged, together with the verifier and the device id, for a login token.
 * The token is stored on disk first and set in the Session second, while logout empties the
 * Session before it tells the service.
 */
#include "account/browser_login.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

#include "account/api.h"
#include "account/money.h"
#include "account/session.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/form.h"
#include "platform/loopback_http.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "platform/url.h"

namespace dure {

namespace {

// The fixed prefix of the hashed platform id; 18 ASCII bytes, the same in every build.
constexpr char kDevicePrefix[] = "brastonvik-device:";
// sizeof counts the closing zero byte, hence the minus one. Changing the prefix would change the
// id of each machine that has a usable platform UUID.
static_assert(sizeof(kDevicePrefix) - 1 == 18);

std::string errno_text(int e) { return std::strerror(e); }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// The platform UUID in ioreg's output, when usable.
std::optional<std::string> platform_uuid(const Settings& settings) {
  ProcessSpec spec;
  spec.argv = {settings.ioreg_path, "-rd1", "-c", "IOPlatformExpertDevice"};
  spec.timeout = std::chrono::seconds(10);
  ProcessResult r = run_process(spec);
  if (!r.started) return std::nullopt;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("IOPlatformUUID") == std::string::npos) continue;
    // The value is the last word of the line: from "IOPlatformUUID" = "AB12..." the loop keeps the
    // quoted value, and the quotes are stripped after it.
    std::istringstream words(line);
    std::string word, last;
    while (words >> word) last = word;
    while (!last.empty() && last.front() == '"') last.erase(0, 1);
    while (!last.empty() && last.back() == '"') last.pop_back();
    if (last.empty()) return std::nullopt;
    std::set<char> digits;
    for (char c : last)
      if (std::isxdigit(static_cast<unsigned char>(c)))
        digits.insert(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Turns away placeholders: a UUID made only of zeros has one distinct hex digit and would give
    // many machines the same id. Upper and lower case count as one digit.
    if (last.size() < 16 || digits.size() < 2) return std::nullopt;
    return last;
  }
  return std::nullopt;
}

// The request line: read until its end, 4096 bytes or 2 s.
std::string read_first_line(int fd) {
  std::string text;
  RequestReader reader(fd, std::chrono::steady_clock::now() + std::chrono::seconds(2));
  // The result is not looked at; an incomplete line goes to the parser as it is.
  reader.read_line(text, 4096);
  return text;
}

void write_html_reply(int fd, const std::string& status, const std::string& message) {
  std::string body =
      "<!doctype html><meta charset=utf-8><title>DUre</title>"
      "<body style=\"font:16px system-ui;text-align:center;padding-top:30vh\">" +
      message + "</body>";
  send_all(fd, http_answer(status, "text/html; charset=utf-8", body));
}

// Owns one descriptor and closes it when the scope ends, which covers the early returns and each
// continue of the accept loop.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Path and query of a request target, when "http://127.0.0.1" followed by it parses as a URL.
std::optional<std::pair<std::string, std::string>> parse_target(const std::string& target) {
  // Without the leading slash the text would run on into the host: ".example/callback" would turn
  // the address into another host name.
  if (target.empty() || target[0] != '/') return std::nullopt;
  auto url = parse_url("http://127.0.0.1" + target);
  if (!url) return std::nullopt;
  return std::make_pair(url->path, url->query.value_or(""));
}

}  // namespace

std::optional<std::string> device_id(const Settings& settings,
                                     const std::filesystem::path& data_dir) {
  // Only the hash leaves this function, not the UUID itself. With a usable UUID the stored file is
  // neither read nor written, so the id survives a deleted data directory.
  if (auto uuid = platform_uuid(settings)) return base64_url(sha256_bytes(kDevicePrefix + *uuid));
  if (auto bytes = read_file_bytes(data_dir / "device"); bytes && *bytes) {
    std::string stored = trim(**bytes);
    // A shorter text, such as a cut-off file, is ignored and replaced by a new id below.
    if (stored.size() >= 16) return stored;
  }
  // Without random bytes there is no id to keep: a stored fixed value would be one every
  // such machine shares.
  auto bytes = random_bytes(32);
  if (!bytes) return std::nullopt;
  std::string id = base64_url(*bytes);
  // Like every state file of the helper: whole, 0600, and a missing app data directory is made
  // 0700 (the login may be stored in it next). Failures are ignored: this attempt uses the id.
  (void)write_private_file(data_dir / "device", id);
  return id;
}

Result<std::optional<std::string>> browser_login(App& app, LoginPageSlot& login_page) {
  using R = Result<std::optional<std::string>>;
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return R::fail(dir.error);
  auto device = device_id(app.settings, *dir.path);
  auto verifier_bytes = random_bytes(32);
  auto state_bytes = random_bytes(32);
  if (!device || !verifier_bytes || !state_bytes) return R::fail("系统随机数不可用");
  std::string verifier = base64_url(*verifier_bytes);
  std::string state = base64_url(*state_bytes);
  // The hash is taken over the base64url text, not the raw 32 bytes, because the text is what the
  // exchange sends as code_verifier and what the service has to hash again.
  std::string challenge = base64_url(sha256_bytes(verifier));

  Fd listener;
  // Port 0 lets the system choose a free port. The listener must exist before the page address is
  // built, since the address carries the port.
  auto opened_port = open_loopback_listener(0, 16);
  if (!opened_port) return R::fail("开不了本机端口：" + opened_port.error());
  listener.fd = *opened_port;
  int port = listener_port(listener.fd);
  if (port == 0) return R::fail(errno_text(errno));

  std::string page = website_origin(app.settings) + "/helper-login?code_challenge=" + challenge +
                     "&state=" + state + "&port=" + std::to_string(port);
  login_page.set(page);
  // Empties the slot on each way out of the function. replace_if compares first, so an address
  // that a newer attempt has put there stays.
  struct PageGuard {
    LoginPageSlot& slot;
    std::string page;
    ~PageGuard() { slot.replace_if(page, std::nullopt); }
  } guard{login_page, page};

  if (auto opened = app.shell.open_url(page); !opened.ok)
    return R::fail("打不开浏览器：" + opened.error);
  // The loop below relies on accept returning at once; a blocking accept would never get to the
  // deadline test.
  if (auto nonblocking = set_nonblocking(listener.fd); !nonblocking)
    return R::fail(nonblocking.error());
  auto deadline = clock().steady_now() + std::chrono::seconds(300);

  std::string code;
  for (;;) {
    Fd conn;
    conn.fd = accept_connection(listener.fd);
    if (conn.fd < 0) {
      // These mean that nobody is waiting or that one client went away, so the wait goes on; other
      // errors end the sign-in.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        if (clock().steady_now() >= deadline)
          return R::fail("等了 5 分钟没等到浏览器授权，再点一次登录");
        // Keeps the loop from spinning; a callback may wait up to 200 ms before it is picked up.
        clock().sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      return R::fail(errno_text(errno));
    }
    // Only the user running the helper signs in through its callback.
    if (!peer_may_connect(conn.fd)) continue;
    RequestLine line = read_request_line(read_first_line(conn.fd));
    std::string target;
    // Other methods leave the target empty, which parse_target rejects, so they get the 404 below.
    if (line.method == "GET") target = line.target.substr(0, line.target.find_first_of("\r\n"));
    auto parsed = parse_target(target);
    // Browsers also ask for things like /favicon.ico; such requests must not end the wait.
    if (!parsed || parsed->first != "/callback") {
      write_html_reply(conn.fd, "404 Not Found", "");
      continue;
    }
    auto got_state = query_param(parsed->second, "state");
    // Checked before the code, so a page left over from an earlier attempt can neither complete
    // nor cancel this one.
    if (!got_state || *got_state != state) {
      write_html_reply(conn.fd, "400 Bad Request", "这个授权页已经过时了，回到 DUre重新点登录。");
      continue;
    }
    auto got_code = query_param(parsed->second, "code");
    // The right state without a code is how the page reports a cancelled authorization.
    if (!got_code) {
      write_html_reply(conn.fd, "200 OK", "已取消，可以关掉这个页面。");
      return R::fail("你在网页上取消了授权");
    }
    write_html_reply(conn.fd, "200 OK", "登录好了，可以关掉这个页面，回到 DUre。");
    code = *got_code;
    break;
  }
  ::close(listener.fd);
  // Keeps the destructor from closing the number a second time, when it may already belong to
  // another open file.
  listener.fd = -1;

  Json body = Json::object();
  body["code"] = code;
  body["code_verifier"] = verifier;
  body["device_id"] = *device;
  auto data =
      unwrap_envelope(website_call(app.settings, "POST", "/api/user/helper/token", {}, body));
  if (!data) return R::fail(data.error());
  const Json* token = nullptr;
  if (data->is_object()) {
    auto it = data->find("access_token");
    if (it != data->end() && it->is_string()) token = &*it;
  }
  std::string login = token ? token->get<std::string>() : std::string();
  // Anything without the login prefix is refused before it can reach the disk or the Session.
  if (login.size() < kLoginTokenPrefix.size() || login.rfind(kLoginTokenPrefix, 0) != 0)
    return R::fail("Brastonvik 没给访问令牌");

  std::optional<std::string> welcome;
  if (data->is_object()) {
    auto wq = data->find("welcome_quota");
    if (wq != data->end() && wq->is_number() && wq->get<double>() > 0)
      welcome = format_quota(wq->get<double>(), fetch_quota_display(app.settings));
  }
  // If storing fails, the Session stays as it was, so memory does not hold a login that the disk
  // lacks.
  if (auto stored = store_login(app.settings, login); !stored) return R::fail(stored.error());
  app.session.set(login);
  app.session.refused = false;
  return welcome;
}

// replace_if succeeds only while the Session still holds the token just read. If another thread
// sets a new login in between, the loop reads again, so the token taken out is the one reported to
// the service.
void logout(App& app) {
  // Take the token out: Session holds none from here on.
  std::optional<std::string> token = app.session.get();
  while (!app.session.replace_if(token, std::nullopt)) token = app.session.get();
  // The outcome is ignored, so signing out here also works without a network.
  if (token) website_call(app.settings, "POST", "/api/user/helper/logout", token);
  clear_session(app);
}

}  // namespace dure
