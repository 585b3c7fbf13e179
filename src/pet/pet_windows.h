#pragma once
// The desktop pet's two windows and the state of whether the pet is out on the desktop. The
// application shell moves the pet out and in from its window events, its menu and its start-up;
// the pet page moves the window itself once it is out. Everything here runs on the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"

namespace dure {

// Whether the pet is out on the desktop, where it came out of the main window (global logical
// points; absent when the main window's frame could not be read), and where the pet page last
// put the pet window (absent until its first move). The window server shows a move only once the
// window manager has made it, later on a busy machine: the bubble goes beside the place asked
// for, not beside where the server still shows the pet.
struct PetPlacement {
  bool out = false;
  std::optional<Point> anchor;
  std::optional<Point> put_at;
};
struct PetState : Guarded<PetPlacement> {};
PetState& pet_state();

// The chat bubble's open state and when it was last hidden (monotonic clock).
struct PetChatState {
  std::atomic<bool> bubble_open{false};
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> hidden_at;
};
PetChatState& pet_chat_state();

// The pet window's number on the window server, written once when it becomes a panel; 0 until
// then. The window scan compares the listed windows with it.
std::atomic<int64_t>& pet_window_number();

inline constexpr const char* kPetWindow = "pet";
inline constexpr const char* kPetChatWindow = "petchat";

// Creates "pet" and "petchat", hidden, and makes both panels. Answers the shell's first error, or
// none; what was built before the error stays.
std::optional<std::string> create_pet_windows(App& app);

// True unless the user switched the pet off (the marker "pet-off" exists) or the app data
// directory cannot be resolved.
bool pet_enabled(App& app);

// Puts the pet out (out true, when it is switched on) or in.
void show_pet(App& app, bool out);

// Moves the bubble beside the pet, inside the work area of the pet's monitor.
void place_pet_chat(App& app);

// Closes the chat bubble when it is open.
void hide_pet_chat(App& app);

// Tells the pet page whether the bubble is open.
void emit_pet_chat(App& app, bool open);

// Whether the bubble may open now: not within 500 ms of its last closing.
bool pet_chat_may_open();

}  // namespace dure
