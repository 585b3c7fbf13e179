/*
 * Feeds window events, show calls and deep links into the app over a headless shell, then checks
 * the ordered list of emitted events and which windows are visible. The main window and the pet
 * take turns: when main goes out of sight the pet comes out, unless the pet-off file exists, and
 * when main is shown or focused the pet goes in. Setup emits events of its own, so tests clear the
 * records before the step they measure. The pet's state is reached without the app, and it has to
 * agree with the shell's view of the window.
 */
#include "main/windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace dure {
namespace {

using test::ShellFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using K = WindowEvent::Kind;

TEST(WindowEvents, FollowTheRulesOfMainAndTheBubble) {
  struct Case {
    const char* name;
    std::string window;
    WindowEvent event;
    bool main_minimized;
    bool pet_off;
    std::vector<std::string> events;
    bool main_visible, pet_visible;
  };
  // A resize to width 0 counts as main going out of sight: the pet comes out, yet main stays
  // visible to the shell because nothing hid it. Losing the focus lets the pet out only if main is
  // minimized. Labels match exactly, so "Main" is a stranger.
  const std::vector<Case> cases = {
      {"close hides main and lets the pet out",
       "main",
       {K::CloseRequested},
       false,
       false,
       {"shown false", "pet-out [320.0,286.0]"},
       false,
       true},
      {"close with the pet switched off",
       "main",
       {K::CloseRequested},
       false,
       true,
       {"shown false", "pet-in null"},
       false,
       false},
      {"resize to width 0",
       "main",
       {K::Resized, 0, 0},
       false,
       false,
       {"shown false", "pet-out [320.0,286.0]"},
       true,
       true},
      {"resize to a real width",
       "main",
       {K::Resized, 880, 1240},
       false,
       false,
       {"shown true"},
       true,
       false},
      {"focus gained", "main", {K::FocusGained}, false, false, {"pet-in null"}, true, false},
      {"focus lost while minimized",
       "main",
       {K::FocusLost},
       true,
       false,
       {"pet-out [320.0,286.0]"},
       true,
       true},
      {"focus lost while not minimized", "main", {K::FocusLost}, false, false, {}, true, false},
      {"the pet window losing the focus", "pet", {K::FocusLost}, false, false, {}, true, false},
      {"a window of another label", "Main", {K::CloseRequested}, false, false, {}, true, false},
      {"moves do nothing", "main", {K::Moved}, false, false, {}, true, false},
      // Out of sight or back in view: only that window's page is told; nothing else changes.
      {"main covered",
       "main",
       {K::Seen, 0, 0, false},
       false,
       false,
       {"main:seen false"},
       true,
       false},
      {"the pet seen again",
       "pet",
       {K::Seen, 0, 0, true},
       false,
       false,
       {"pet:seen true"},
       true,
       false},
      {"the bubble out of sight",
       "petchat",
       {K::Seen, 0, 0, false},
       false,
       false,
       {"petchat:seen false"},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture f;
    f.create_pet();
    show_main_window(f.app);
    // Written after the pet was created and main shown, so the handler has to look for the file
    // when the event arrives.
    if (c.pet_off) test::write_file(f.data_dir / "pet-off", "");
    // Set after show_main_window, which would undo it.
    f.shell.set_minimized("main", c.main_minimized);
    f.shell.clear_records();

    on_window_event(f.app, c.window, c.event);

    EXPECT_EQ(f.events(), c.events);
    EXPECT_EQ(f.visible("main"), c.main_visible);
    EXPECT_EQ(f.visible("pet"), c.pet_visible);
    EXPECT_EQ(pet_state().get().out, c.pet_visible);
    // The main window is never destroyed.
    EXPECT_TRUE(f.shell.window_exists("main"));
  }
}

TEST(WindowEvents, TheBubbleLosingTheFocusClosesIt) {
  ShellFixture f;
  f.create_pet();
  f.shell.show_window("petchat");
  // The handler acts on this flag: the second focus loss below finds it false and emits nothing.
  // Setting it by hand, along with showing the window, stands for an open bubble.
  pet_chat_state().bubble_open = true;
  f.shell.clear_records();

  on_window_event(f.app, "petchat", {K::FocusLost});
  EXPECT_FALSE(f.visible("petchat"));
  EXPECT_FALSE(pet_chat_state().bubble_open);
  EXPECT_TRUE(pet_chat_state().hidden_at.has_value());
  EXPECT_THAT(f.events(), ElementsAre("pet:pet-chat false"));

  // Already closed: nothing more.
  f.shell.clear_records();
  on_window_event(f.app, "petchat", {K::FocusLost});
  EXPECT_THAT(f.events(), IsEmpty());
}

TEST(ShowPet, AnchorsOnTheMainWindowAndSkipsAPetAlreadyOut) {
  ShellFixture f;
  f.create_pet();
  // Outer position (100, 80) and 880 x 1240 pixels at scale factor 2.
  f.shell.set_window_scale("main", 2);
  f.shell.set_inner_position("main", {100, 80});
  show_pet(f.app, true);
  // Half the width past the left edge, over the scale: (100 + 440) / 2 = 270. The height fits (80
  // + 372) / 2 = 226, where 372 is three tenths of 1240.
  EXPECT_THAT(f.events(), ElementsAre("pet-out [270.0,226.0]"));
  ASSERT_TRUE(pet_state().get().anchor);
  EXPECT_EQ(pet_state().get().anchor->x, 270);

  f.shell.clear_records();
  // Main moves while the pet is out; the second call emits nothing, so the pet is not sent to a
  // new anchor.
  f.shell.set_inner_position("main", {400, 400});
  show_pet(f.app, true);
  EXPECT_THAT(f.events(), IsEmpty());

  // Without a main window the pet comes out with no anchor.
  ShellFixture g;
  g.shell.close_window("main");
  g.create_pet();
  show_pet(g.app, true);
  // The pet of f is still out at this point, so this event also shows that a new fixture starts
  // with the pet in.
  EXPECT_THAT(g.events(), ElementsAre("pet-out null"));
  EXPECT_TRUE(pet_state().get().out);
  EXPECT_FALSE(pet_state().get().anchor);
}

TEST(ShowMainWindow, UnminimizesShowsFocusesThenPutsThePetIn) {
  ShellFixture f;
  f.create_pet();
  f.shell.set_minimized("main", true);
  show_main_window(f.app);
  std::vector<std::string> ops;
  // value() gives an empty name for calls that carry no window, where indexing would not. The
  // records are not cleared in this test, so the fixture's own create_window heads the list.
  for (const auto& c : f.shell.calls())
    if (c.value("window", "") == "main") ops.push_back(c["op"]);
  EXPECT_THAT(ops, ElementsAre("create_window", "unminimize", "show", "focus"));
  EXPECT_FALSE(f.shell.window("main")->minimized);
  EXPECT_THAT(f.events(), ElementsAre("shown true", "pet-in null"));

  // The Dock icon (re-open) brings back a hidden main window.
  f.shell.hide_window("main");
  on_run_event(f.app, RunEvent::Reopen);
  EXPECT_TRUE(f.visible("main"));
}

TEST(DeepLinks, TakeTheFirstLinkOfTheHelpersScheme) {
  struct Case {
    std::vector<std::string> urls;
    // The link as stored, which can differ from the one received: blanks around it are dropped and
    // the scheme is put in lower case.
    std::optional<std::string> taken;  // none: nothing happens
  };
  // The scheme must match as a whole and end in a colon; a longer scheme, a bare word or a space
  // before the colon is passed over. Links of other schemes are skipped until the first match, and
  // later matches are ignored.
  const std::vector<Case> cases = {
      {{"brastonvik://setup?key=a", "brastonvik://setup?key=b"}, "brastonvik://setup?key=a"},
      {{"https://brastonvik.com/", "brastonvik://setup?key=a"}, "brastonvik://setup?key=a"},
      {{"BrastonVik://setup?key=a"}, "brastonvik://setup?key=a"},
      {{" \tbrastonvik://setup?key=a\n"}, "brastonvik://setup?key=a"},
      {{"brastonvik:setup"}, "brastonvik:setup"},
      {{"https://brastonvik.com/", "mailto:a@b.c"}, std::nullopt},
      {{"brastonvik-x://setup", "brastonvik", "xbrastonvik://a", "//brastonvik://a"}, std::nullopt},
      {{"brastonvik ://setup", "1brastonvik://a", ""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.urls).dump());
    ShellFixture f;
    f.create_pet();
    // An older link is waiting, so the cases can tell replacing it from adding to it, and show
    // that a refused list leaves it alone.
    f.app.link.set({"brastonvik://setup?key=old"});
    handle_deep_link(f.app, c.urls);
    if (c.taken) {
      EXPECT_EQ(f.app.link.get(), std::vector<std::string>{*c.taken});
      // The event carries no link; the text is found in app.link. It goes out before the main
      // window is shown.
      EXPECT_THAT(f.events(), ElementsAre("link null", "shown true", "pet-in null"));
      EXPECT_TRUE(f.visible("main"));
    } else {
      EXPECT_EQ(f.app.link.get(), std::vector<std::string>{"brastonvik://setup?key=old"});
      EXPECT_THAT(f.events(), IsEmpty());
      EXPECT_FALSE(f.visible("main"));
    }
  }
}

}  // namespace
}  // namespace dure
