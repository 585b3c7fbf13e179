/*
 * Sends the pet's commands through a dispatcher to a headless shell and checks the replies, the
 * native calls the shell recorded and the events it emitted. The fixture makes the pet's windows,
 * installs the commands and then clears the records, so a test sees just what its own commands
 * caused. The pet starts in, and placing or rejoining has an effect only after show_pet has
 * brought it out; tests clear the records again after that step. Fixtures built without the pet
 * show what the commands answer when its windows do not exist.
 */
#include "pet/pet_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/shell_fixture.h"
#include "pet/pet_windows.h"

namespace dure {
namespace {

using test::ShellFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct PetFixture : ShellFixture {
  Dispatcher dispatcher{app};
  int shown_main = 0;
  explicit PetFixture(bool with_pet = true) {
    if (with_pet) create_pet();
    install_pet_commands(dispatcher);
    app.main_window_wanted.listen([this] { ++shown_main; });
    shell.clear_records();
  }
  Reply call(const std::string& name, const std::string& args = "{}") {
    // Starts as a failure so that a command that does not answer is noticed. The callback writes
    // to this local by reference, so the answer has to arrive before invoke_handler returns.
    Reply reply = Reply::fail("no answer");
    dispatcher.invoke_handler("pet", name, Json::parse(args), [&](const Reply& r) { reply = r; });
    return reply;
  }
  // The pet's native steps and moves, as "op" or "op above".
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& c : shell.calls()) {
      std::string op = c.at("op");
      // The value is dumped as JSON text, so 42 becomes "order_above 42" and 0 stays visible as
      // "order_above 0".
      if (c.contains("above")) op += " " + c.at("above").dump();
      out.push_back(op);
    }
    return out;
  }
  // Needs a fixture made with the pet, because the window is dereferenced without a check.
  Point pet_at() const { return shell.window("pet")->inner_position; }
};

TEST(PetPlace, MovesAndOrdersOnlyWhileOut) {
  PetFixture f;
  // In: neither position nor order changes.
  EXPECT_EQ(f.call("pet_place", R"({"x":10,"y":20,"above":42})").value, nullptr);
  EXPECT_THAT(f.steps(), IsEmpty());

  show_pet(f.app, true);
  f.shell.clear_records();
  struct Case {
    const char* args;
    std::vector<std::string> steps;
    Point at;
  };
  const std::vector<Case> cases = {
      {R"({"x":10.5,"y":20})", {"move"}, {10.5, 20}},                         // order left alone
      {R"({"x":11,"y":21,"above":null})", {"move"}, {11, 21}},                // the same
      {R"({"x":12,"y":22,"above":0})", {"move", "order_above 0"}, {12, 22}},  // in front
      {R"({"x":13,"y":23,"above":42})", {"move", "order_above 42"}, {13, 23}},
  };
  // Each case uses a new position, so a move that did not happen cannot pass on the position left
  // by the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    f.shell.clear_records();
    EXPECT_TRUE(f.call("pet_place", c.args).ok);
    EXPECT_EQ(f.steps(), c.steps);
    EXPECT_DOUBLE_EQ(f.pet_at().x, c.at.x);
    EXPECT_DOUBLE_EQ(f.pet_at().y, c.at.y);
  }

  // A window number that is not a whole number is an argument error: nothing moves.
  f.shell.clear_records();
  // Besides a fraction and a string, the list holds 9223372036854775808, which is 2^63 and one
  // more than a signed 64-bit integer can hold, and a call that lacks y.
  for (const char* args : {R"({"x":1,"y":2,"above":1.5})", R"({"x":1,"y":2,"above":"42"})",
                           R"({"x":1,"y":2,"above":9223372036854775808})", R"({"x":1})"}) {
    SCOPED_TRACE(args);
    Reply r = f.call("pet_place", args);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, HasSubstr("invalid args"));
  }
  EXPECT_THAT(f.steps(), IsEmpty());
  // The 13 is left from the last good case; the refused calls asked for x = 1.
  EXPECT_DOUBLE_EQ(f.pet_at().x, 13);
}

TEST(PetMenu, PopsUpItsTwoItemsOverThePet) {
  PetFixture f;
  EXPECT_EQ(f.call("pet_menu").value, nullptr);
  ASSERT_EQ(f.shell.calls().size(), 1u);
  EXPECT_EQ(f.shell.calls()[0].dump(),
            R"({"op":"popup_menu","window":"pet","items":[{"id":"pet-open","text":"打开主界面"},)"
            R"({"id":"pet-hide","text":"隐藏 Vikko"}]})");

  // Unlike the commands that answer null without the pet's windows, the menu reports an error.
  PetFixture none(false);
  Reply r = none.call("pet_menu");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Vikko 不在");
}

TEST(PetCommands, WithoutPetWindowsAnswerNull) {
  PetFixture f(false);
  // Marks the pet as out although no window exists, so the commands cannot rely on the state alone
  // and have to cope with the missing windows.
  pet_state().set({true, Point{1, 2}});
  for (const char* name : {"pet_chat", "pet_dock", "pet_rejoin", "pet_open"})
    EXPECT_EQ(f.call(name).value, nullptr) << name;
  EXPECT_EQ(f.call("pet_solid", R"({"on":false})").value, nullptr);
  EXPECT_EQ(f.call("pet_place", R"({"x":1,"y":2,"above":3})").value, nullptr);
  EXPECT_THAT(f.steps(), ElementsAre());
  // Of the commands called here, pet_open still does its work: it asks for the main window once,
  // pet or no pet.
  EXPECT_EQ(f.shown_main, 1);
  EXPECT_FALSE(pet_chat_state().bubble_open.load());
}

TEST(PetSolid, SwitchesClickThrough) {
  PetFixture f;
  f.call("pet_solid", R"({"on":false})");
  EXPECT_TRUE(f.shell.window("pet")->ignore_mouse);
  f.call("pet_solid", R"({"on":true})");
  EXPECT_FALSE(f.shell.window("pet")->ignore_mouse);
  // The number 1 is not accepted in place of true.
  EXPECT_FALSE(f.call("pet_solid", R"({"on":1})").ok);
}

TEST(PetRejoin, OnlyWhileOutAndSaysSo) {
  PetFixture f;
  testing::internal::CaptureStderr();
  f.call("pet_rejoin");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(f.steps(), IsEmpty());

  show_pet(f.app, true);
  f.shell.clear_records();
  // Capturing starts again after show_pet, so that the exact comparison covers just what the
  // command prints.
  testing::internal::CaptureStderr();
  f.call("pet_rejoin");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pet: 不在这块桌面上，重新加入所有桌面\n");
  EXPECT_THAT(f.steps(), ElementsAre("rejoin_current_space"));
}

TEST(PetWatch, TellsThePetPageOfEachChangeOfTheWindows) {
  PetFixture f;
  EXPECT_EQ(f.call("pet_watch").value, true);
  EXPECT_THAT(f.steps(), ElementsAre("watch_windows"));
  // Starting the watch announces nothing by itself; events come with later changes.
  EXPECT_THAT(f.events(), IsEmpty());
  f.shell.set_server_windows(std::vector<ServerWindow>{});
  f.shell.set_server_windows(std::nullopt);
  // An empty list and no list at all each cause one event. The payload is null both times, so the
  // event tells that something changed but not what.
  EXPECT_THAT(f.events(), ElementsAre("pet:pet-windows null", "pet:pet-windows null"));
}

}  // namespace
}  // namespace dure
