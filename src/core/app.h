#pragma once
// The application handle: the shell, the settings and the state every part of the helper shares.
// One App lives for the whole process (tests make their own). Mutexes are held only to copy a
// value in or out; no file access, network call, sleep or event happens under them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "platform/shell.h"

namespace dure {

template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard<std::mutex> l(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> l(mu_);
    value_ = std::move(v);
  }
  // Changes the value in place under the lock.
  template <class F>
  void update(F change) {
    std::lock_guard<std::mutex> l(mu_);
    change(value_);
  }
  // Replaces the value only when it still equals expected; true when replaced.
  bool replace_if(const T& expected, T v) {
    std::lock_guard<std::mutex> l(mu_);
    if (!(value_ == expected)) return false;
    value_ = std::move(v);
    return true;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// The pending setup links, in the order they were handed over.
struct Link : Guarded<std::vector<std::string>> {};
// The login token of the signed-in user.
struct Session : Guarded<std::optional<std::string>> {
  // The service refused the last login and the helper dropped it; false again after the next
  // sign-in or a sign-out, so the pages can tell "your login expired" from "never signed in".
  std::atomic<bool> refused{false};
};
// The version of the update already installed by this process.
struct Updated : Guarded<std::optional<std::string>> {};
// The status-bar menu items the balance display and the menu handler change.
struct Tray {
  std::string balance = "balance";
  std::string autostart = "autostart";
  std::string pet = "pet";
};

struct App {
  App(Shell& s, Settings st, std::vector<std::string> a = {})
      : shell(s), settings(std::move(st)), args(std::move(a)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  Settings settings;
  std::vector<std::string> args;  // process arguments after the program name

  Link link;
  Session session;
  std::atomic<bool> low{false};
  std::atomic<uint64_t> hot{0};
  Updated updated;
  std::optional<Tray> tray;  // registered by the setup step once the menu exists

  // News of the features for whoever shows it; the composition root connects the listeners.
  Notifier<std::string, bool> balance_changed;  // the balance text and the low flag
  Notifier<> signed_in;                         // a sign-in through the browser completed
  Notifier<bool> signed_out;      // the login was dropped; true when the service refused it
  Notifier<> main_window_wanted;  // a page asked for the main window (the pet's "open")
};

// Whether the image tool is offered. Process-wide; set at start from the marker "image-off".
std::atomic<bool>& image_tool_switch();

// Whether the marker file `name` in the app data directory is present: its metadata can be read.
bool marker_present(const std::filesystem::path& data_dir, const std::string& name);

// Creates the app data directory with any missing parents; the directory itself is private to
// the user (0700). Fails with the system's error text.
Status create_app_data_dir(const std::filesystem::path& data_dir);

// Writes the marker file `name` as an empty file (created or truncated), creating the app data
// directory first when it is missing. Fails with the system's error text.
Status write_marker(const std::filesystem::path& data_dir, const std::string& name);

}  // namespace dure
