#pragma once
// Reading the X clipboard on a connection of its own, from any thread: the transfer is bounded in
// bytes and in time, and stops as soon as the owner offers more than the bound (a large answer
// comes in pieces, which are asked for one at a time), so an owner cannot make this process
// take in more than the bound whatever it serves.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace dure::gtk {

struct SelectionAnswer {
  enum class Kind {
    Bytes,     // the target's bytes
    NoTarget,  // the clipboard offers none of the wanted targets, or has no owner
    TooBig,    // the owner offers more than the bound
    Failed,    // no display, the owner refused or did not answer in time
  };
  Kind kind = Kind::Failed;
  std::string target;  // the target that was asked for
  std::string bytes;
};

// The name of GDK's display when it is an X display, else empty. On the main thread.
std::string x11_display_name();

// The clipboard's bytes in the offered target that `rank` likes best (the lowest rank; a target
// ranked below zero is never asked for), at most max_bytes, within `time` in all. display_name:
// the X display, the environment's when empty.
SelectionAnswer read_clipboard(const std::string& display_name,
                               const std::function<int(std::string_view target)>& rank,
                               size_t max_bytes, std::chrono::milliseconds time);

}  // namespace dure::gtk
