/*
 * Checks how the dispatcher takes a command from a window to its reply. invoke_handler looks the
 * name up, checks the arguments against what the command expects, runs the installed body and
 * hands the reply to a callback: before it returns for a Sync command, from a worker thread for an
 * async one. Its return value tells only whether the name is known; errors of a known command
 * arrive in the reply. The bodies here are stubs put in with install, so each test controls when a
 * body runs and ends.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/headless/headless_shell.h"
#include "platform/tasks.h"
#include "support/test_env.h"

namespace dure {
namespace {

// app is built from shell and the path of home, and dispatcher from app, so each has to be
// declared after what it is built from.
struct Fixture {
  test::TempDir home;
  HeadlessShell shell;
  App app{shell, test::settings_for(home.path())};
  Dispatcher dispatcher{app};
};

TEST(CommandTable, HoldsTheFiftyFourCommandsWithTheirKinds) {
  const auto& defs = command_defs();
  ASSERT_EQ(defs.size(), 54u);
  std::set<std::string> names;
  int sync = 0;
  for (const auto& d : defs) {
    names.insert(d.name);
    if (d.kind == CommandKind::Sync) ++sync;
  }
  // The row count alone would not show a name listed twice; 54 rows must also give 54 different
  // names.
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(sync, 24);
}

// An unknown name gives false and the callback is not called. The variants differ from image_on by
// a space, by case or by length.
TEST(Dispatcher, MatchesNamesExactly) {
  Fixture f;
  f.dispatcher.install("image_on", [](CommandCall&) { return Reply::of(true); });
  for (std::string name : {"image_on ", "Image_on", "IMAGE_ON", "image", ""}) {
    bool answered = false;
    EXPECT_FALSE(f.dispatcher.invoke_handler("main", name, Json::object(), [&](const Reply&) {
      answered = true;
    })) << name;
    EXPECT_FALSE(answered);
  }
}

TEST(Dispatcher, SyncAnswersBeforeReturnAndAsyncAfter) {
  Fixture f;
  f.dispatcher.install("image_on", [](CommandCall&) { return Reply::of(true); });
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, async_done = false;
  // The body waits for release, so its reply cannot arrive before the test has seen invoke_handler
  // return.
  f.dispatcher.install("health", [&](CommandCall&) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return release; });
    return Reply::of(nullptr);
  });

  bool sync_done = false;
  ASSERT_TRUE(f.dispatcher.invoke_handler("main", "image_on", Json::object(), [&](const Reply& r) {
    sync_done = r.ok && r.value == true;
  }));
  EXPECT_TRUE(sync_done);

  ASSERT_TRUE(f.dispatcher.invoke_handler("main", "health", Json::object(), [&](const Reply&) {
    std::lock_guard<std::mutex> l(mu);
    async_done = true;
    cv.notify_all();
  }));
  {
    // The lock is held from the check up to wait_for, which gives it up while waiting. The body
    // needs it to wake, and the callback needs it to set async_done.
    std::unique_lock<std::mutex> l(mu);
    EXPECT_FALSE(async_done);  // the body is still waiting, the dispatcher has returned
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return async_done; }));
  }
}

TEST(Dispatcher, ArgumentErrorsComeBeforeTheBody) {
  Fixture f;
  std::atomic<int> runs{0};
  auto body = [&](CommandCall&) {
    ++runs;
    return Reply::of(nullptr);
  };
  f.dispatcher.install("set_image", body);
  f.dispatcher.install("copy_key", body);
  f.dispatcher.install("pet_place", body);
  f.dispatcher.install("open_page", body);

  struct Case {
    const char* command;
    Json args;
    std::string error;  // empty: the body runs
  };
  // An unknown key such as extra is ignored, and above may be missing or null. Integers pass where
  // fractions are expected (y is 2), but 5.0 does not pass as a usize.
  const std::vector<Case> cases = {
      {"set_image", Json::object(),
       "invalid args `on` for command `set_image`: command set_image missing required key on"},
      {"set_image",
       {{"on", "true"}},
       "invalid args `on` for command `set_image`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_image", {{"on", true}, {"extra", 1}}, ""},
      {"copy_key",
       {{"set", 5.0}},
       "invalid args `set` for command `copy_key`: invalid type: floating point `5.0`, expected "
       "usize"},
      {"copy_key",
       {{"set", -1}},
       "invalid args `set` for command `copy_key`: invalid value: integer `-1`, expected usize"},
      {"copy_key", {{"set", 0}}, ""},
      {"pet_place", {{"x", 1.5}, {"y", 2}}, ""},
      {"pet_place", {{"x", 1.5}, {"y", 2}, {"above", nullptr}}, ""},
      {"pet_place",
       {{"x", 1.5}, {"y", 2}, {"above", 2.5}},
       "invalid args `above` for command `pet_place`: invalid type: floating point `2.5`, expected "
       "i64"},
      {"open_page",
       {{"name", nullptr}},
       "invalid args `name` for command `open_page`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    // The four commands share one counter, so each case compares with the value just before its
    // call. Nothing waits for the body, so a command that runs here has to be a Sync one.
    int before = runs;
    Reply got;
    ASSERT_TRUE(
        f.dispatcher.invoke_handler("main", c.command, c.args, [&](const Reply& r) { got = r; }));
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok) << c.command << " " << c.args.dump() << ": " << got.error;
      EXPECT_EQ(runs, before + 1);
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.error, c.error);
      EXPECT_EQ(runs, before) << "the body ran for " << c.args.dump();
    }
  }
}

TEST(Dispatcher, AnAsyncCallIsAnsweredWhenNoThreadCanStart) {
  Fixture f;
  bool ran = false;
  f.dispatcher.install("health", [&](CommandCall&) {
    ran = true;
    return Reply::of(nullptr);
  });
  // Workers left idle by earlier tests in this process are kept busy, so the call needs a new one.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  // Each waiting task holds a share of the gate, so it outlives the test function if a worker
  // wakes late.
  auto gate = std::make_shared<Gate>();
  // The idle count is read once, before the loop, because it changes as the tasks take up workers.
  for (int i = TaskPool::idle_count(); i > 0; --i)
    ASSERT_TRUE(TaskPool::spawn([gate] {
      std::unique_lock<std::mutex> l(gate->mu);
      gate->cv.wait(l, [&] { return gate->open; });
    }));
  // New threads get a stack larger than the address space, so none can start.
  pthread_attr_t normal, huge;
  ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 50), 0);
  // This sets the default for the whole process, so it is put back right after the call, before
  // the checks on the reply that could end the test early.
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  std::optional<Reply> got;
  bool known = f.dispatcher.invoke_handler("main", "health", Json::object(),
                                           [&](const Reply& r) { got = r; });
  ASSERT_EQ(pthread_setattr_default_np(&normal), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&normal);
  {
    // open changes under the lock; otherwise a worker between its check and its sleep could miss
    // the notification and wait forever.
    std::lock_guard<std::mutex> l(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();

  EXPECT_TRUE(known);
  ASSERT_TRUE(got);  // answered at once, not left queued
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->error, "DUre 开不了新的线程，稍后再试");
  EXPECT_FALSE(ran);
  // The pool works again once threads can start.
  auto waited =
      f.dispatcher.invoke_and_wait("main", "health", Json::object(), std::chrono::seconds(10));
  ASSERT_TRUE(waited.reply);
  EXPECT_TRUE(waited.reply->ok);
}

// A known command with no body installed is still accepted: invoke_handler answers true and the
// error comes in the reply, while an unknown name gets false and no reply.
TEST(Dispatcher, CommandsWithoutABodyAnswerNotFound) {
  Fixture f;
  Reply got;
  ASSERT_TRUE(f.dispatcher.invoke_handler("main", "updated", Json::object(),
                                          [&](const Reply& r) { got = r; }));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.error, "Command updated not found");
}

}  // namespace
}  // namespace dure
