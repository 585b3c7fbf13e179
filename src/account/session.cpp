/*
 * Keeps the login token between runs and removes it on sign-out. login_store chooses keyring or
 * file anew for each load, save or erase, so no store object is held. app.session has the running
 * process's copy; clear_session resets that copy first, then the stored one, then notifies
 * signed_out. sign_out_after_expiry passes the refused token along, so that a newer login survives
 * both steps.
 */
#include "account/session.h"

#include <fstream>

#include "core/version.h"
#include "platform/keyring.h"
#include "platform/safe_files.h"
#include "platform/utf8.h"

namespace dure {

namespace {

// A fixed ASCII set: std::isspace follows the locale and is undefined for negative char values,
// which the bytes of UTF-8 text can be.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  // The answer has two layers, and both a failed read and an empty inner value become none.
  if (!bytes || !*bytes) return std::nullopt;
  return std::move(**bytes);
}

class FileStore final : public SecretStore {
 public:
  explicit FileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::string> load() override { return read_whole(dir_ / "session"); }
  Status save(const std::string& token) override {
    return write_private_file(dir_ / "session", token);
  }
  void erase() override {
    // The error_code form does not throw, so erasing a missing file passes quietly.
    std::error_code ec;
    std::filesystem::remove(dir_ / "session", ec);
  }
  std::string kind() const override { return "file"; }

 private:
  std::filesystem::path dir_;
};

// The login's item: one per app data directory, so two data directories (tests, a second user
// setup) never share a login.
const KeyringItemKind& login_item() {
  static const KeyringItemKind kind{"ai.brastonvik.helper.Login", "dir", "DUre login"};
  return kind;
}

class KeyringStore final : public SecretStore {
 public:
  explicit KeyringStore(std::string dir) : dir_(std::move(dir)) {}
  std::optional<std::string> load() override { return keyring_load(login_item(), dir_); }
  Status save(const std::string& token) override { return keyring_save(login_item(), dir_, token); }
  void erase() override { keyring_erase(login_item(), dir_); }
  std::string kind() const override { return "keyring"; }

 private:
  std::string dir_;
};

}  // namespace

std::optional<std::string> accept_login_token(const std::string& stored) {
  if (!is_valid_utf8(stored)) return std::nullopt;
  // b and e bound the kept text, e excluded. " bvt_x\n" has 7 bytes and ends with b = 1 and e = 6,
  // giving "bvt_x"; text of blanks alone ends empty and fails the prefix test.
  size_t b = 0, e = stored.size();
  while (b < e && is_space(stored[b])) ++b;
  while (e > b && is_space(stored[e - 1])) --e;
  std::string text = stored.substr(b, e - b);
  if (text.size() < kLoginTokenPrefix.size() ||
      text.compare(0, kLoginTokenPrefix.size(), kLoginTokenPrefix) != 0)
    return std::nullopt;
  return text;
}

std::optional<std::string> read_session_file(const std::filesystem::path& data_dir) {
  auto text = read_whole(data_dir / "session");
  if (!text) return std::nullopt;
  return accept_login_token(*text);
}

std::unique_ptr<SecretStore> file_secret_store(const std::filesystem::path& data_dir) {
  return std::make_unique<FileStore>(data_dir);
}

std::unique_ptr<SecretStore> keyring_secret_store(const std::filesystem::path& data_dir) {
  // Null here is what makes login_store fall back to the file.
  if (!keyring_answers()) return nullptr;
  return std::make_unique<KeyringStore>(data_dir.string());
}

Result<std::unique_ptr<SecretStore>> login_store(const Settings& settings) {
  auto dir = app_data_dir(settings);
  if (!dir.path) return Result<std::unique_ptr<SecretStore>>::fail(dir.error);
  if (settings.login_store != "file") {
    if (auto keyring = keyring_secret_store(*dir.path)) {
      // A login kept in the file by an earlier run moves into the keyring, and the file goes.
      FileStore file(*dir.path);
      // The file is erased only after the keyring has taken the token, so a failed save does not
      // lose the login. Text already in the keyring is not overwritten.
      if (auto old = read_session_file(*dir.path)) {
        if (!keyring->load() && keyring->save(*old)) file.erase();
      } else if (keyring->load()) {
        // The file holds no usable login or does not exist. Since the keyring has one, any
        // leftover file can go.
        file.erase();
      }
      return std::unique_ptr<SecretStore>(std::move(keyring));
    }
  }
  return file_secret_store(*dir.path);
}

std::optional<std::string> load_stored_login(const Settings& settings) {
  auto store = login_store(settings);
  if (!store) return std::nullopt;
  auto text = (*store)->load();
  if (!text) return std::nullopt;
  // Both stores return their text unchecked, so the trimming and the prefix rule are applied here.
  return accept_login_token(*text);
}

// Writes the store only; app.session is left to the caller.
Status store_login(const Settings& settings, const std::string& token) {
  auto store = login_store(settings);
  if (!store) return Status::fail(store.error());
  if (auto s = (*store)->save(token); !s) return Status::fail("登录状态存不下来：" + s.error());
  return {};
}

std::optional<std::string> session_token(App& app) { return app.session.get(); }

namespace {

// Deletes the stored login; with `failing`, only when the store still holds that token.
void erase_stored_login(App& app, const std::optional<std::string>& failing) {
  auto store = login_store(app.settings);
  if (!store) return;
  if (failing) {
    auto stored = (*store)->load();
    // The stored text is trimmed before the comparison, so blanks around it do not hide a match.
    // Any other stored text, such as a newer login, stays.
    if (stored && accept_login_token(*stored) != failing) return;
  }
  (*store)->erase();
}

}  // namespace

void clear_session(App& app, const std::optional<std::string>& failing) {
  if (failing) {
    // Only the login the failing call used is cleared; a fresh sign-in stays.
    bool cleared = app.session.replace_if(failing, std::nullopt);
    // Another token in the session means someone has signed in since: nothing is cleared and
    // nobody is notified. An already empty session goes on, so the stored copy of the refused
    // token is removed too.
    if (!cleared && app.session.get()) return;
    app.session.refused = true;
  } else {
    app.session.set(std::nullopt);
    app.session.refused = false;
  }
  erase_stored_login(app, failing);
  // Whatever showed the account (the menu's balance, the pages) learns it is gone.
  app.signed_out.notify(failing.has_value());
}

void sign_out_after_expiry(App& app, const std::string& token) {
  auto dir = app_data_dir(app.settings);
  // Logging is best effort: without a directory or a writable log the session is still cleared.
  if (dir.path) {
    std::ofstream log(*dir.path / "logout.log", std::ios::app | std::ios::binary);
    if (log) {
      log << clock().unix_seconds() << " v" << kVersion << " 服务器连着两次回 401，清掉登录\n";
    }
  }
  clear_session(app, token);
}

}  // namespace dure
