#pragma once
// The login: the managed state Session, where the login token is kept between runs, and the
// relogin rule every authenticated call follows.
//
// The token is the account's credential (it lists and fetches full keys, creates keys, places
// orders), so it lives in the desktop keyring when one answers, else in the file "session"
// (0600, in the 0700 app data directory, written atomically).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/api.h"
#include "core/app.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace dure {

// Every login token of the service begins with this prefix.
inline constexpr std::string_view kLoginTokenPrefix = "bvt_";

// The stored text, trimmed, when it has the login-token form; none otherwise.
std::optional<std::string> accept_login_token(const std::string& stored);

// The file "session": the stored token, trimmed, when the file is valid UTF-8 and has the
// login-token form; none otherwise.
std::optional<std::string> read_session_file(const std::filesystem::path& data_dir);

// Where the login token is kept.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored text as it is, or none.
  virtual std::optional<std::string> load() = 0;
  virtual Status save(const std::string& token) = 0;
  virtual void erase() = 0;
  // "keyring" or "file".
  virtual std::string kind() const = 0;
};

// The file "session" in the app data directory.
std::unique_ptr<SecretStore> file_secret_store(const std::filesystem::path& data_dir);
// The desktop keyring (Secret Service), one item per app data directory; none when no unlocked
// keyring answers.
std::unique_ptr<SecretStore> keyring_secret_store(const std::filesystem::path& data_dir);
// The store of this user: the keyring when one answers (a "session" file left from before is
// moved into it), else the file. Settings::login_store "file" skips the keyring.
Result<std::unique_ptr<SecretStore>> login_store(const Settings& settings);

// The stored login as the helper starts with it (the rules of read_session_file).
std::optional<std::string> load_stored_login(const Settings& settings);
// Keeps the token; "登录状态存不下来：{}" on failure.
Status store_login(const Settings& settings, const std::string& token);

// A copy of the token in Session.
std::optional<std::string> session_token(App& app);
// Signs out locally: Session none and the stored login deleted; `signed_out` tells who shows the
// account. With `failing` (the service refused that token), only when Session still holds that
// token (a slow call that began with an old token must not wipe a fresh sign-in), and the session
// is marked refused until the next sign-in. Failures are ignored.
void clear_session(App& app, const std::optional<std::string>& failing = std::nullopt);

// The relogin rule: no token fails with EXPIRED at once; one EXPIRED answer waits 2 s and tries
// once more with the same token; a second one appends to "logout.log" and signs out.
// (The second half of the rule.) Writes the "logout.log" line and clears the session the failing
// token belonged to.
void sign_out_after_expiry(App& app, const std::string& token);

template <class T>
Result<T> call_with_relogin_retry(App& app,
                                  const std::function<Result<T>(const std::string&)>& op) {
  auto token = session_token(app);
  if (!token) return Result<T>::fail(std::string(EXPIRED));
  Result<T> first = op(*token);
  if (first || first.error() != EXPIRED) return first;
  clock().sleep_for(std::chrono::seconds(2));
  Result<T> second = op(*token);
  if (second || second.error() != EXPIRED) return second;
  sign_out_after_expiry(app, *token);
  return second;
}

}  // namespace dure
