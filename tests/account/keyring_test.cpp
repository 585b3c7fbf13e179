// The login in the desktop keyring. Runs only where an unlocked keyring answers (CTest runs it
// once more under its own session bus with a keyring daemon); skipped elsewhere.
#include <gtest/gtest.h>

#include "account/session.h"
#include "core/app.h"
#include "platform/headless/headless_shell.h"
#include "support/test_env.h"

namespace dure {
namespace {

TEST(Keyring, HoldsTheLoginAndTakesOverTheOldFile) {
  test::TempDir home;
  Settings settings = test::settings_for(home.path());
  auto dir = *app_data_dir(settings).path;
  auto keyring = keyring_secret_store(dir);
  if (!keyring) GTEST_SKIP() << "no unlocked keyring answers here";
  keyring->erase();

  // A login kept in the file by an earlier run moves into the keyring; the file goes.
  test::write_file(dir / "session", "bvt_fromfile\n");
  EXPECT_EQ(load_stored_login(settings), "bvt_fromfile");
  EXPECT_FALSE(std::filesystem::exists(dir / "session"));
  EXPECT_EQ(keyring->load(), "bvt_fromfile");
  auto store = login_store(settings);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->kind(), "keyring");

  ASSERT_TRUE(store_login(settings, "bvt_newer"));
  EXPECT_FALSE(std::filesystem::exists(dir / "session"));
  EXPECT_EQ(load_stored_login(settings), "bvt_newer");

  // Another data directory has its own item.
  test::TempDir other;
  EXPECT_EQ(load_stored_login(test::settings_for(other.path())), std::nullopt);

  HeadlessShell shell;
  App app(shell, settings);
  app.session.set(std::string("bvt_newer"));
  clear_session(app);
  EXPECT_EQ(app.session.get(), std::nullopt);
  EXPECT_EQ(keyring->load(), std::nullopt);
}

}  // namespace
}  // namespace dure
