#pragma once
// The service's HTTP client and the mapping of every answer into the JSON a caller wants or one
// ready-to-show text. Every call to the Brastonvik service goes through here.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// The one failure text that other code compares, byte for byte.
inline constexpr std::string_view EXPIRED = "登录过期了，请重新登录";

// A JSON answer of any status.
struct ApiAnswer {
  long status = 0;
  Json value;
};

// The shared client of the process (ApiAgent): built with the probed proxy and a 20 s limit;
// the same pool is handed out while it is used at least once every 60 s.
HttpClient shared_agent();
// Forgets the shared client, so the next call builds a new one (tests change the environment).
void drop_shared_agent();

// The proxy from the environment, when a TCP connection to it opens within 0.8 s; else none.
std::optional<std::string> probe_env_proxy();

// The website origin (no trailing slash).
std::string website_origin(const Settings& settings);

Result<ApiAnswer> read_api_json(const HttpOutcome& outcome);
std::string describe_connect_error(const std::string& description);
Result<Json> unwrap_envelope(const HttpOutcome& outcome);

// One call to the website origin: method, path ("/api/..." with its query), the login token as
// the bearer when given, and a JSON body when given.
HttpOutcome website_call(const Settings& settings, const std::string& method,
                         const std::string& path, const std::optional<std::string>& token = {},
                         const std::optional<Json>& body = {});
// GET of a path with the login token; the envelope's data or the failure text.
Result<Json> api_get(const Settings& settings, const std::string& token, const std::string& path);
// A call whose answer is an envelope; its data or the failure text.
Result<Json> api_send(const Settings& settings, const std::string& method, const std::string& path,
                      const std::string& token, const std::optional<Json>& body = {});

// A number from the service (unsigned, signed or float) as a double; anything else is 0.
double json_number_or_zero(const Json& value);
// The text of a string value, or the empty text.
std::string json_str_or_empty(const Json& value);

}  // namespace dure
