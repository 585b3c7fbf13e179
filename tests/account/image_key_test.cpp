// The image key: which of the account's keys is used, the one creation when there is none, and
// that a login's key is looked up once however many callers ask at the same time.
#include "account/image_key.h"

#include <future>

#include "account_fixture.h"

namespace dure::test {
namespace {

TEST(ImageKey, PicksOurNamedKeyThenTheLargerId) {
  auto token = [](Json id, const char* name, const char* group = "生图", int status = 1) {
    return Json{{"id", id}, {"name", name}, {"group", group}, {"status", status}};
  };
  struct Case {
    const char* what;
    std::vector<Json> tokens;
    std::optional<size_t> pick;
  } cases[] = {
      {"our name beats a larger id", {token(7, "DUre-生图"), token(12, "mine")}, 0},
      {"both ours: the larger id", {token(9, "DUre-a"), token(7, "DUre-b")}, 0},
      {"both ours, other order", {token(7, "DUre-b"), token(9, "DUre-a")}, 1},
      {"equal ids: the later one", {token(5, "x"), token(5, "y")}, 1},
      {"an id that is no integer ranks last", {token(3, "x"), token("9", "y"), token(2.5, "z")}, 0},
      {"disabled, other groups and odd rows are no candidates",
       {token(30, "DUre-生图", "生图", 2), token(31, "DUre-x", "default"), Json("row"),
        token(4, "plain")},
       3},
      {"only a disabled key", {token(7, "DUre-生图", "生图", 2)}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_image_token(c.tokens), c.pick) << c.what;
}

class ImageKeyTest : public AccountTest {};

TEST_F(ImageKeyTest, CreatesTheKeyOnceAndKeepsItForTheLogin) {
  fake::FakeToken off;
  off.name = "DUre-生图";
  off.group = "生图";
  off.status = 2;
  service.add_token("alice", off);
  service.clear_log();

  auto key = image_key(app->settings, login);
  ASSERT_TRUE(key) << key.error();
  auto posts = service.requests_to("/api/token/", "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json()["name"], "DUre-生图");
  EXPECT_EQ(posts[0].json()["group"], "生图");
  std::string made;
  for (const auto& t : service.tokens("alice"))
    if (t.status == 1 && t.group == "生图") made = "sk-" + t.key;
  EXPECT_EQ(*key, made);

  service.clear_log();
  auto again = image_key(app->settings, login);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *key);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageKeyTest, SimultaneousFirstCallsMakeOneLookup) {
  std::string other = service.issue_login("alice");
  auto first = std::async(std::launch::async, [&] { return image_key(app->settings, other); });
  auto second = std::async(std::launch::async, [&] { return image_key(app->settings, other); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(service.requests_to("/api/token/", "POST").size(), 1u);
  size_t key_fetches = 0;
  for (const auto& r : service.requests())
    if (r.method == "POST" && r.path.find("/key") != std::string::npos) ++key_fetches;
  EXPECT_EQ(key_fetches, 1u);
}

TEST_F(ImageKeyTest, AFailureLeavesNothingCachedAndIsPassedOn) {
  std::string other = service.issue_login("alice");
  service.unauthorized_for_next("/api/token/", 1);
  auto key = image_key(app->settings, other);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), EXPIRED);
  EXPECT_TRUE(image_key(app->settings, other));
}

}  // namespace
}  // namespace dure::test
