// The clipboard through xcb rather than GTK: GTK takes in the owner's whole answer (and decodes
// pictures) before anyone can look at its size, while here every piece is asked for only once the
// size so far allows it. xcb keeps its errors on its own connection, so nothing here reaches
// GDK's error handler or its display.
#include "platform/gtk/x11_selection.h"

#include <gdk/gdkx.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace dure::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many of the targets an owner offers are looked at.
constexpr uint32_t kMaxTargets = 256;

template <class T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Owned<T> owned(T* p) {
  return Owned<T>(p, &std::free);
}

class Reader {
 public:
  Reader(const std::string& display_name, Clock::time_point deadline) : deadline_(deadline) {
    int screen_number = 0;
    c_ = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
    if (xcb_connection_has_error(c_)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return;
    window_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    const char* names[] = {"CLIPBOARD", "TARGETS", "INCR", "DURE_SELECTION"};
    xcb_intern_atom_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
      cookies[i] = xcb_intern_atom(
          c_, 0, static_cast<uint16_t>(std::char_traits<char>::length(names[i])), names[i]);
    xcb_atom_t* atoms[] = {&clipboard_, &targets_, &incr_, &property_};
    for (int i = 0; i < 4; ++i) {
      auto reply = owned(xcb_intern_atom_reply(c_, cookies[i], nullptr));
      if (!reply) return;
      *atoms[i] = reply->atom;
    }
    ready_ = true;
  }
  ~Reader() { xcb_disconnect(c_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  SelectionAnswer read(const std::function<int(std::string_view)>& rank, size_t max_bytes) {
    using Kind = SelectionAnswer::Kind;
    SelectionAnswer answer;
    if (!ready_) return answer;
    auto owner =
        owned(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!owner) return answer;
    if (owner->owner == XCB_NONE) return {Kind::NoTarget, {}, {}};

    SelectionAnswer offered = convert(targets_, kMaxTargets * 4);
    if (offered.kind == Kind::Failed) return offered;
    if (offered.kind != Kind::Bytes) return {Kind::NoTarget, {}, {}};
    auto [best, name] = choose(offered.bytes, rank);
    if (best == XCB_NONE) return {Kind::NoTarget, {}, {}};
    answer = convert(best, max_bytes);
    answer.target = std::move(name);
    return answer;
  }

 private:
  // The offered target with the lowest rank, and its name; none when no target is wanted.
  std::pair<xcb_atom_t, std::string> choose(const std::string& list,
                                            const std::function<int(std::string_view)>& rank) {
    std::vector<xcb_atom_t> atoms(list.size() / sizeof(xcb_atom_t));
    if (!atoms.empty()) std::memcpy(atoms.data(), list.data(), atoms.size() * sizeof(xcb_atom_t));
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (xcb_atom_t a : atoms) cookies.push_back(xcb_get_atom_name(c_, a));
    std::pair<xcb_atom_t, std::string> best{XCB_NONE, {}};
    int best_rank = -1;
    for (size_t i = 0; i < atoms.size(); ++i) {
      auto reply = owned(xcb_get_atom_name_reply(c_, cookies[i], nullptr));
      if (!reply) continue;
      const std::string_view name(xcb_get_atom_name_name(reply.get()),
                                  static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
      const int r = rank(name);
      if (r >= 0 && (best_rank < 0 || r < best_rank)) {
        best = {atoms[i], std::string(name)};
        best_rank = r;
      }
    }
    return best;
  }

  // Asks the owner for the target and reads its answer.
  SelectionAnswer convert(xcb_atom_t target, size_t max_bytes) {
    using Kind = SelectionAnswer::Kind;
    xcb_convert_selection(c_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    auto notified = wait([&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
      return n->requestor == window_ && n->selection == clipboard_;
    });
    if (!notified) return {};
    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get());
    if (n->property == XCB_NONE) return {Kind::NoTarget, {}, {}};
    return take(max_bytes);
  }

  // The answer in the property: whole, or in pieces when its type says so. Each read deletes
  // what it read, which asks the owner for the next piece.
  SelectionAnswer take(size_t max_bytes) {
    using Kind = SelectionAnswer::Kind;
    SelectionAnswer answer;
    bool pieces = false;
    if (!take_piece(max_bytes, answer, &pieces)) return answer;
    if (!pieces) return answer;
    answer.bytes.clear();
    for (;;) {
      auto changed = wait([&](const xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return p->window == window_ && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!changed) return {Kind::Failed, {}, {}};
      const size_t before = answer.bytes.size();
      if (!take_piece(max_bytes, answer, nullptr)) return answer;
      // An empty piece ends the answer.
      if (answer.bytes.size() == before) return answer;
    }
  }

  // Appends the property's bytes to the answer; false (with the answer's kind set) when the
  // answer would pass max_bytes or the property cannot be read.
  bool take_piece(size_t max_bytes, SelectionAnswer& answer, bool* pieces) {
    using Kind = SelectionAnswer::Kind;
    // One unit more than the room left: whatever comes past it is never transferred.
    const size_t room = max_bytes - answer.bytes.size();
    const auto units = static_cast<uint32_t>(std::min<size_t>(room / 4 + 1, UINT32_MAX / 4));
    auto reply = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
        nullptr));
    if (!reply) {
      answer = {Kind::Failed, {}, {}};
      return false;
    }
    if (pieces) *pieces = reply->type == incr_;
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    if (reply->bytes_after > 0 || length > room) {
      answer = {Kind::TooBig, {}, {}};
      return false;
    }
    answer.kind = Kind::Bytes;
    answer.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return true;
  }

  // The first event `match` accepts; none once the deadline has passed or the connection broke.
  template <class Match>
  Owned<xcb_generic_event_t> wait(Match match) {
    for (;;) {
      while (auto e = owned(xcb_poll_for_event(c_)))
        if (match(e.get())) return e;
      if (xcb_connection_has_error(c_)) return owned<xcb_generic_event_t>(nullptr);
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return owned<xcb_generic_event_t>(nullptr);
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
  }

  Clock::time_point deadline_;
  xcb_connection_t* c_ = nullptr;
  bool ready_ = false;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, incr_ = XCB_NONE, property_ = XCB_NONE;
};

}  // namespace

std::string x11_display_name() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? std::string(gdk_display_get_name(d)) : std::string();
}

SelectionAnswer read_clipboard(const std::string& display_name,
                               const std::function<int(std::string_view target)>& rank,
                               size_t max_bytes, std::chrono::milliseconds time) {
  // Ending the connection destroys its window: an owner still sending pieces gets an error for
  // the window and stops.
  Reader reader(display_name, Clock::now() + time);
  return reader.read(rank, max_bytes);
}

}  // namespace dure::gtk
