#include "pet/pet_windows.h"

#include "platform/clock.h"

namespace dure {

PetState& pet_state() {
  static auto* state = new PetState();
  return *state;
}

PetChatState& pet_chat_state() {
  static auto* state = new PetChatState();
  return *state;
}

namespace {

WindowSpec pet_window_spec(const char* label, const char* page, const char* title, double width,
                           double height) {
  WindowSpec w;
  w.label = label;
  w.page = page;
  w.title = title;
  w.width = width;
  w.height = height;
  w.visible = false;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.focus = false;
  w.all_workspaces = true;
  return w;
}

// Half-way across and 30 % down the main window, where the pet comes out of it.
std::optional<Point> anchor_from_main(App& app) {
  auto frame = app.shell.window_frame("main");
  if (!frame) return std::nullopt;
  return Point{frame->x + 0.5 * frame->w, frame->y + 0.3 * frame->h};
}

}  // namespace

std::optional<std::string> create_pet_windows(App& app) {
  auto pet = app.shell.create_window(pet_window_spec(kPetWindow, "pet.html", "DUre", 110, 100));
  if (!pet.ok) return pet.error;
  auto bubble =
      app.shell.create_window(pet_window_spec(kPetChatWindow, "bubble.html", "Vikko", 330, 430));
  if (!bubble.ok) return bubble.error;
  return std::nullopt;
}

bool pet_enabled(App& app) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return false;
  return !marker_present(*dir.path, "pet-off");
}

void show_pet(App& app, bool out) {
  Shell& shell = app.shell;
  if (!shell.window_exists(kPetWindow)) return;
  if (out && pet_enabled(app)) {
    if (shell.is_window_visible(kPetWindow).value_or(false)) return;
    auto anchor = anchor_from_main(app);
    pet_state().set(PetPlacement{true, anchor});
    shell.emit("pet-out", anchor ? Json::array({anchor->x, anchor->y}) : Json(nullptr));
    shell.show_window(kPetWindow);
    return;
  }
  pet_state().set(PetPlacement{});
  hide_pet_chat(app);
  shell.hide_window(kPetWindow);
  shell.emit("pet-in", nullptr);
}

void hide_pet_chat(App& app) {
  PetChatState& chat = pet_chat_state();
  if (!chat.bubble_open.exchange(false)) return;
  {
    std::lock_guard<std::mutex> l(chat.mu);
    chat.hidden_at = clock().steady_now();
  }
  emit_pet_chat(app, false);
  if (app.shell.window_exists(kPetChatWindow)) app.shell.hide_window(kPetChatWindow);
}

void emit_pet_chat(App& app, bool open) { app.shell.emit_to(kPetWindow, "pet-chat", open); }

}  // namespace dure
