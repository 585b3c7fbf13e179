/*
 * Binds command names to handlers in one table, which install_pet_commands hands to the
 * dispatcher. The handlers read their arguments and call the functions above the table, which act
 * through the app's shell and share the placement and bubble state kept by pet_windows. A body
 * that shows, moves or restacks a window first checks that it exists; without it, pet_menu answers
 * an error text and the others do nothing. The position pet_place stores is the one the bubble is
 * later placed beside.
 */
#include "pet/pet_commands.h"

#include <cstdio>

#include "pet/pet_windows.h"
#include "pet/window_targets.h"
#include "platform/pet_native.h"

namespace dure {

void pet_chat(App& app) {
  PetChatState& chat = pet_chat_state();
  // The same command closes an open bubble, so pet_chat works as a toggle.
  if (chat.bubble_open.load()) return hide_pet_chat(app);
  // A click that closed the bubble by taking its focus must not open it again at once.
  if (!pet_chat_may_open()) return;
  Shell& shell = app.shell;
  if (!shell.window_exists(kPetChatWindow)) return;
  // Raised before the window shows, because pet_dock and hide_pet_chat do nothing while the flag
  // is down. Placing also comes before showing, so the bubble does not first appear at its old
  // spot.
  chat.bubble_open.store(true);
  emit_pet_chat(app, true);
  place_pet_chat(app);
  // Showing is all: the bubble takes the focus as a key panel.
  shell.show_window(kPetChatWindow);
  shell.emit("bubble-open", nullptr);
}

std::optional<std::string> pet_menu(App& app) {
  if (!app.shell.window_exists(kPetWindow)) return "Vikko 不在";
  std::vector<MenuItem> items{{MenuItem::Kind::Item, "pet-open", "打开主界面", true, false},
                              {MenuItem::Kind::Item, "pet-hide", "隐藏 Vikko", true, false}};
  ShellResult r = app.shell.popup_menu(kPetWindow, items);
  if (!r.ok) return r.error;
  return std::nullopt;
}

void pet_place(App& app, double x, double y, std::optional<int64_t> above) {
  if (!pet_state().get().out) return;
  Shell& shell = app.shell;
  if (!shell.window_exists(kPetWindow)) return;
  ShellResult moved = shell.move_window(kPetWindow, {x, y});
  if (!moved.ok) {
    std::fprintf(stderr, "pet: 挪不动 %s\n", moved.error.c_str());
  } else {
    // Recorded only after a successful move. Testing out again inside the update keeps a placement
    // that has been reset from gaining a position.
    pet_state().update([&](PetPlacement& p) {
      if (p.out) p.put_at = Point{x, y};
    });
  }
  PetNative& native = shell.pet_native();
  if (!native.has_native_window(kPetWindow)) return;
  // Runs even when the move failed; without a window number the stacking order stays as it is.
  if (above) native.order_above(kPetWindow, *above);
}

bool pet_watch(App& app) {
  Shell& shell = app.shell;
  return shell.pet_native().watch_windows(
      [&shell] { shell.emit_to(kPetWindow, "pet-windows", nullptr); });
}

void pet_rejoin(App& app) {
  if (!pet_state().get().out) return;
  Shell& shell = app.shell;
  if (!shell.window_exists(kPetWindow)) return;
  PetNative& native = shell.pet_native();
  if (!native.has_native_window(kPetWindow)) return;
  std::fprintf(stderr, "pet: 不在这块桌面上，重新加入所有桌面\n");
  native.rejoin_current_space(kPetWindow);
}

namespace {

// A body whose answer is null.
template <class Body>
CommandBody none(Body body) {
  // The body is captured by value because the returned handler outlives this call's parameter.
  return [body](CommandCall& c) {
    body(c);
    return Reply::of(nullptr);
  };
}

using K = CommandKind;
using A = ArgType;

const CommandSet kPetCommands{
    // The shell shows the main window (and puts the pet in) when it hears the wish.
    {{"pet_open", K::Sync, {}}, none([](CommandCall& c) { c.app.main_window_wanted.notify(); })},
    {{"pet_menu", K::Sync, {}},
     [](CommandCall& c) {
       auto error = pet_menu(c.app);
       return error ? Reply::fail(*error) : Reply::of(nullptr);
     }},
    {{"pet_chat", K::Sync, {}}, none([](CommandCall& c) { pet_chat(c.app); })},
    {{"pet_dock", K::Sync, {}}, none([](CommandCall& c) {
       if (pet_chat_state().bubble_open.load()) place_pet_chat(c.app);
     })},
    {{"pet_place", K::Sync, {{"x", A::Number}, {"y", A::Number}, {"above", A::IntOrNull}}},
     none([](CommandCall& c) {
       pet_place(c.app, c.number("x"), c.number("y"), c.optional_integer("above"));
     })},
    {{"pet_hello", K::Sync, {}},
     [](CommandCall&) {
       // Answers the same [x, y] that the pet-out event carries, or null when the pet is in or has
       // no anchor.
       auto placement = pet_state().get();
       if (!placement.out || !placement.anchor) return Reply::of(nullptr);
       return Reply::of(Json::array({placement.anchor->x, placement.anchor->y}));
     }},
    {{"pet_solid", K::Sync, {{"on", A::Bool}}}, none([](CommandCall& c) {
       // The sense is inverted: on = true makes the window take the mouse, so ignoring is set to
       // false.
       if (c.app.shell.window_exists(kPetWindow))
         c.app.shell.set_ignore_mouse(kPetWindow, !c.flag("on"));
     })},
    {{"pet_rejoin", K::Sync, {}}, none([](CommandCall& c) { pet_rejoin(c.app); })},
    {{"pet_targets", K::Sync, {}}, [](CommandCall& c) { return Reply::of(pet_targets(c.app)); }},
    {{"pet_watch", K::Sync, {}}, [](CommandCall& c) { return Reply::of(pet_watch(c.app)); }},
};

}  // namespace

void install_pet_commands(Dispatcher& dispatcher) { kPetCommands.install(dispatcher); }

}  // namespace dure
