#pragma once
// The desktop pet's two windows and the state of whether the pet is out on the desktop. The
// application shell moves the pet out and in from its window events, its menu and its start-up;
// the pet page moves the window itself once it is out.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"

namespace dure {

// Whether the pet is out on the desktop and where it came out of the main window (global
// logical points; absent when the main window's frame could not be read).
struct PetPlacement {
  bool out = false;
  std::optional<Point> anchor;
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

inline constexpr const char* kPetWindow = "pet";
inline constexpr const char* kPetChatWindow = "petchat";

// Creates "pet" and "petchat", hidden. Answers the shell's first error, or none.
std::optional<std::string> create_pet_windows(App& app);

// True unless the user switched the pet off (the marker "pet-off" exists) or the app data
// directory cannot be resolved.
bool pet_enabled(App& app);

// Puts the pet out (out true, when it is switched on) or in.
void show_pet(App& app, bool out);

// Closes the chat bubble when it is open.
void hide_pet_chat(App& app);

// Tells the pet page whether the bubble is open.
void emit_pet_chat(App& app, bool open);

}  // namespace dure
