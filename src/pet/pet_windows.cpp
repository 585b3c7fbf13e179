#include "pet/pet_windows.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/pet_native.h"

namespace dure {

PetState& pet_state() {
  static auto* state = new PetState();
  return *state;
}

PetChatState& pet_chat_state() {
  static auto* state = new PetChatState();
  return *state;
}

std::atomic<int64_t>& pet_window_number() {
  static std::atomic<int64_t> number{0};
  return number;
}

namespace {

constexpr double kPetWidth = 110, kPetHeight = 100;
// The character's feet stand 74 points below the pet window's top edge.
constexpr double kPetFeet = 74;
// The bubble overlaps the pet window by 6 points and reaches 10 points below the feet.
constexpr double kBubbleOverlap = 6, kBubbleBelowFeet = 10;
// The body: within 0.32 of the width either side of the middle, from a quarter of the way down
// to the feet to 4 points below them (the pet page's hover zone).
constexpr Rect kPetBody{20, 19, 70, 59};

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
  // The pet draws its small canvas every frame; the bubble is a card. Without GL compositing
  // neither needs a GL driver in the web process the app's pages share.
  w.gpu_compositing = false;
  w.focus = false;
  w.all_workspaces = true;
  return w;
}

// A window's outer frame in logical points, by its own scale factor.
std::optional<Rect> logical_frame(Shell& shell, const char* label) {
  auto frame = shell.window_outer_frame(label);
  auto scale = shell.window_scale(label);
  if (!frame || !scale || *scale <= 0) return std::nullopt;
  return Rect{frame->x / *scale, frame->y / *scale, frame->w / *scale, frame->h / *scale};
}

// Half-way across and 30 % down the main window, where the pet comes out of it.
std::optional<Point> anchor_from_main(App& app) {
  auto frame = logical_frame(app.shell, "main");
  if (!frame) return std::nullopt;
  return Point{frame->x + 0.5 * frame->w, frame->y + 0.3 * frame->h};
}

}  // namespace

std::optional<std::string> create_pet_windows(App& app) {
  Shell& shell = app.shell;
  PetNative& native = shell.pet_native();
  WindowSpec spec = pet_window_spec(kPetWindow, "pet.html", "DUre", kPetWidth, kPetHeight);
  // Only the body takes clicks, so the first click on it lands however fast the pointer came;
  // the corners and the strip under the feet let clicks through to the windows behind.
  spec.input_region = kPetBody;
  auto pet = shell.create_window(spec);
  if (!pet.ok) return pet.error;
  pet_window_number().store(native.make_panel(kPetWindow));
  native.disable_occlusion_detection(kPetWindow);
  auto bubble =
      shell.create_window(pet_window_spec(kPetChatWindow, "bubble.html", "Vikko", 330, 430));
  if (!bubble.ok) return bubble.error;
  native.make_key_panel(kPetChatWindow);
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

void place_pet_chat(App& app) {
  Shell& shell = app.shell;
  if (!shell.window_exists(kPetWindow) || !shell.window_exists(kPetChatWindow)) return;
  auto pet = logical_frame(shell, kPetWindow);
  auto bubble = logical_frame(shell, kPetChatWindow);
  auto monitor = shell.window_monitor(kPetWindow);
  if (!pet || !bubble || !monitor || monitor->scale <= 0) return;
  if (auto at = pet_state().get().put_at) {
    pet->x = at->x;
    pet->y = at->y;
  }
  const double s = monitor->scale;
  const Rect area{monitor->work_area.x / s, monitor->work_area.y / s, monitor->work_area.w / s,
                  monitor->work_area.h / s};
  double left = pet->x + kPetWidth - kBubbleOverlap;
  if (left + bubble->w > area.x + area.w) left = pet->x - bubble->w + kBubbleOverlap;
  left = std::clamp(left, area.x, std::max(area.x + area.w - bubble->w, area.x));
  double top = pet->y + kPetFeet - bubble->h + kBubbleBelowFeet;
  top = std::clamp(top, area.y, std::max(area.y + area.h - bubble->h, area.y));
  shell.move_window(kPetChatWindow, {left, top});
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

bool pet_chat_may_open() {
  PetChatState& chat = pet_chat_state();
  std::lock_guard<std::mutex> l(chat.mu);
  if (!chat.hidden_at) return true;
  auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock().steady_now() - *chat.hidden_at);
  return since.count() >= 500;
}

}  // namespace dure
