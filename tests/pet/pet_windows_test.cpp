#include "pet/pet_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "main/shell_fixture.h"
#include "pet/pet_commands.h"
#include "platform/clock.h"

namespace dure {
namespace {

using test::ShellFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Monotonic time that moves only when the test says so.
class StepClock final : public Clock {
 public:
  StepClock() { set_clock(this); }
  ~StepClock() override { set_clock(nullptr); }
  int64_t unix_millis() override { return 1700000000000; }
  std::chrono::steady_clock::time_point steady_now() override { return now; }
  void sleep_for(std::chrono::milliseconds d) override { now += d; }
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// The pet's windows made, the pet commands installed, a fresh bubble.
struct PetWindowFixture : ShellFixture {
  Dispatcher dispatcher{app};
  PetWindowFixture() {
    create_pet();
    install_pet_commands(dispatcher);
    pet_chat_state().hidden_at.reset();
    shell.clear_records();
  }
  Reply call(const std::string& name, Json args = Json::object()) {
    Reply reply = Reply::fail("no answer");
    dispatcher.invoke_handler("pet", name, std::move(args), [&](const Reply& r) { reply = r; });
    return reply;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : shell.calls()) out.push_back(c.at("op").get<std::string>());
    return out;
  }
  Point position(const std::string& label) const {
    auto w = shell.window(label);
    return {w->inner_position.x / w->scale, w->inner_position.y / w->scale};
  }
};

TEST(PetWindows, AreMadeHiddenAsPanelsThatTakeNoFocus) {
  ShellFixture f;
  pet_window_number() = 0;
  ASSERT_EQ(create_pet_windows(f.app), std::nullopt);
  for (const char* label : {"pet", "petchat"}) {
    SCOPED_TRACE(label);
    auto w = f.shell.window(label);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->visible);
    EXPECT_FALSE(w->spec.visible || w->spec.resizable || w->spec.decorations || w->spec.focus ||
                 w->spec.always_on_top || w->spec.gpu_compositing);
    EXPECT_TRUE(w->spec.transparent && w->spec.all_workspaces);
  }
  EXPECT_EQ(f.shell.window("pet")->spec.width, 110);
  EXPECT_EQ(f.shell.window("petchat")->spec.height, 430);
  EXPECT_EQ(pet_window_number().load(), f.shell.window("pet")->number);
  EXPECT_NE(pet_window_number().load(), 0);
  std::vector<std::string> native;
  for (const auto& c : f.shell.calls())
    if (c.at("op") != "create_window") native.push_back(c.dump());
  EXPECT_THAT(native, ElementsAre(R"({"op":"make_panel","window":"pet"})",
                                  R"({"op":"disable_occlusion_detection","window":"pet"})",
                                  R"({"op":"make_key_panel","window":"petchat"})"));
}

TEST(ShowPet, ComesOutFromTheMainWindowOnceAndGoesIn) {
  PetWindowFixture f;
  // Outer frame (100, 80) 880 x 1240 pixels at scale 2: half-way across, 30 % down.
  f.shell.set_window_scale("main", 2);
  f.shell.set_inner_position("main", {100, 80});
  f.shell.set_outer_size("main", 880, 1240);
  show_pet(f.app, true);
  EXPECT_THAT(f.events(), ElementsAre("pet-out [270.0,226.0]"));
  EXPECT_TRUE(f.visible("pet"));
  EXPECT_EQ(f.call("pet_hello").value, Json::parse("[270.0,226.0]"));

  // Already out: nothing, even though the main window moved.
  f.shell.clear_records();
  f.shell.set_inner_position("main", {500, 500});
  show_pet(f.app, true);
  EXPECT_THAT(f.events(), IsEmpty());

  show_pet(f.app, false);
  EXPECT_THAT(f.events(), ElementsAre("pet-in null"));
  EXPECT_FALSE(f.visible("pet"));
  EXPECT_EQ(f.call("pet_hello").value, nullptr);
  // In already: hidden and announced again.
  show_pet(f.app, false);
  EXPECT_THAT(f.events(), ElementsAre("pet-in null", "pet-in null"));
}

TEST(ShowPet, WithoutMainWindowTheAnchorIsNull) {
  PetWindowFixture f;
  f.shell.close_window("main");
  EXPECT_EQ(f.call("pet_hello").value, nullptr);  // never out yet
  show_pet(f.app, true);
  EXPECT_THAT(f.events(), ElementsAre("pet-out null"));
  EXPECT_TRUE(pet_state().get().out);
  EXPECT_EQ(f.call("pet_hello").value, nullptr);
}

TEST(ShowPet, SwitchedOffActsAsGoingIn) {
  PetWindowFixture f;
  f.call("pet_chat");  // the bubble is open
  ASSERT_TRUE(f.visible("petchat"));
  test::write_file(f.data_dir / "pet-off", "");
  f.shell.clear_records();
  show_pet(f.app, true);
  EXPECT_THAT(f.events(), ElementsAre("pet:pet-chat false", "pet-in null"));
  EXPECT_FALSE(f.visible("pet") || f.visible("petchat"));
  EXPECT_FALSE(pet_state().get().out);
}

TEST(PlacePetChat, BesideThePetInsideTheWorkArea) {
  struct Case {
    Point pet;
    Rect work;
    Point bubble;
  };
  const Rect screen{0, 25, 1440, 875};
  const std::vector<Case> cases = {
      {{1000, 500}, screen, {1104, 154}},             // right of the pet
      {{1200, 500}, screen, {876, 154}},              // no room on the right: left of it
      {{1000, 60}, screen, {1104, 25}},               // would stick out above: the work area's top
      {{10, 500}, {5, 25, 300, 875}, {5, 154}},       // narrower than the bubble: its left edge
      {{1000, 500}, {0, 25, 1440, 300}, {1104, 25}},  // lower than the bubble: its top edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pet.x << "," << c.pet.y);
    PetWindowFixture f;
    f.shell.set_monitors({Monitor{{0, 0, 1440, 900}, c.work, 1, true}});
    f.shell.move_window("pet", c.pet);
    place_pet_chat(f.app);
    Point at = f.position("petchat");
    EXPECT_DOUBLE_EQ(at.x, c.bubble.x);
    EXPECT_DOUBLE_EQ(at.y, c.bubble.y);
  }
}

TEST(PlacePetChat, ConvertsEachWindowByItsOwnScale) {
  PetWindowFixture f;
  // A display with scale 2 in pixels; the pet on it at scale 2, the bubble still at scale 1.
  f.shell.set_monitors({Monitor{{0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2, true}});
  f.shell.set_window_scale("pet", 2);
  f.shell.set_inner_position("pet", {2000, 1000});  // (1000, 500) logical
  place_pet_chat(f.app);
  EXPECT_DOUBLE_EQ(f.position("petchat").x, 1104);
  EXPECT_DOUBLE_EQ(f.position("petchat").y, 154);
}

TEST(PetChat, OpensInOrderAndKeepsClosedForHalfASecond) {
  StepClock clock;
  PetWindowFixture f;
  // Opening: "pet-chat" true, then the bubble is placed and shown, then "bubble-open".
  std::vector<std::string> timeline;
  f.shell.set_event_sink([&](const HeadlessShell::Emitted& e) {
    timeline.push_back(std::to_string(f.shell.calls().size()) + " " + e.event);
  });
  f.call("pet_chat");
  EXPECT_THAT(f.ops(), ElementsAre("move", "show"));
  EXPECT_THAT(timeline, ElementsAre("0 pet-chat", "2 bubble-open"));
  EXPECT_THAT(f.events(), ElementsAre("pet:pet-chat true", "bubble-open null"));
  EXPECT_TRUE(f.visible("petchat"));

  // The bubble loses the focus (a click elsewhere): closed; 300 ms later a click on the pet
  // does nothing, 600 ms after the closing it opens the bubble again.
  f.shell.clear_records();
  hide_pet_chat(f.app);
  EXPECT_THAT(f.events(), ElementsAre("pet:pet-chat false"));
  EXPECT_FALSE(f.visible("petchat"));
  clock.now += std::chrono::milliseconds(300);
  f.call("pet_chat");
  EXPECT_FALSE(f.visible("petchat"));
  clock.now += std::chrono::milliseconds(300);
  f.call("pet_chat");
  EXPECT_TRUE(f.visible("petchat"));
  // A click while open closes it.
  f.call("pet_chat");
  EXPECT_FALSE(f.visible("petchat"));
  EXPECT_FALSE(pet_chat_state().bubble_open.load());
}

TEST(PetChat, GoesBesideWhereThePetWasPutBeforeTheServerShowsIt) {
  // The window manager has not made the pet's last move yet: the server still shows the pet
  // where it stood. The bubble goes beside the place the page asked for.
  PetWindowFixture f;
  f.shell.set_monitors({Monitor{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 1, true}});
  f.shell.move_window("pet", {600, 500});
  show_pet(f.app, true);
  ASSERT_TRUE(f.call("pet_place", Json{{"x", 1000}, {"y", 500}}).ok);
  f.shell.move_window("pet", {600, 500});
  f.call("pet_chat");
  EXPECT_DOUBLE_EQ(f.position("petchat").x, 1104);
  EXPECT_DOUBLE_EQ(f.position("petchat").y, 154);
  // Back in, the place is forgotten: the bubble goes by the window again.
  show_pet(f.app, false);
  f.shell.move_window("pet", {300, 500});
  place_pet_chat(f.app);
  EXPECT_DOUBLE_EQ(f.position("petchat").x, 404);
}

TEST(PetChat, DockMovesTheBubbleOnlyWhileOpen) {
  PetWindowFixture f;
  Point before = f.position("petchat");
  f.shell.move_window("pet", {1000, 500});
  f.call("pet_dock");
  EXPECT_DOUBLE_EQ(f.position("petchat").x, before.x);
  f.call("pet_chat");
  f.shell.move_window("pet", {300, 500});
  f.call("pet_dock");
  EXPECT_DOUBLE_EQ(f.position("petchat").x, 404);
}

}  // namespace
}  // namespace dure
