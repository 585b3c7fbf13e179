#pragma once
// The desktop pet's native side: the steps that turn its two small windows into panels that stay
// out of the user's way, the window-order steps the pet page asks for, and the window server's
// list of on-screen windows that the pet walks on. Windows are named by label, as in the Shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace dure {

// One window as the window server lists it. A fact the server does not give is absent.
struct ServerWindow {
  std::optional<double> number;  // the window number (on X11 the client window's XID)
  std::optional<double> layer;   // 0 for a normal window
  std::optional<double> pid;     // the owning process
  std::optional<Rect> bounds;    // frame included, global logical points
  std::string app_class;         // the owner application's class name (X11: WM_CLASS)
};

class PetNative {
 public:
  virtual ~PetNative() = default;

  // A panel that never takes the focus, has no frame, stays out of the task bar and the pager and
  // is on every desktop. Answers the window's number, 0 when it has none (yet).
  virtual int64_t make_panel(const std::string& label) = 0;
  // The same panel, except that it takes the focus when shown, so its page can be typed in.
  virtual void make_key_panel(const std::string& label) = 0;
  // Keeps the page drawing while other windows cover it.
  virtual void disable_occlusion_detection(const std::string& label) = 0;
  // Brings the window onto the desktop the user is looking at, in front.
  virtual void rejoin_current_space(const std::string& label) = 0;
  // Puts the window right above the window with that number; 0 puts it in front of all windows.
  // A number of a window that is gone is ignored.
  virtual void order_above(const std::string& label, int64_t number) = 0;
  // Whether the window has its native window (it exists and is realized).
  virtual bool has_native_window(const std::string& label) = 0;

  // The on-screen windows of the current desktop, front-most first; none when the window server
  // keeps no list.
  virtual std::optional<std::vector<ServerWindow>> window_list() = 0;
  // From now on calls `changed` on the shell's main loop, at most about ten times a second, after
  // the list may have changed: a window moved, resized, restacked, shown, hidden or gone, another
  // desktop, other work areas. A later call replaces the callback. Answers false when the window
  // server tells nothing of the kind; the caller then has to poll.
  virtual bool watch_windows(std::function<void()> changed) = 0;
};

}  // namespace dure
