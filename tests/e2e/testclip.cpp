// A clipboard owner for the desktop tests that serves one target of any size without ever holding
// it: the answer is made piece by piece (a PNG signature and header, then zeros) and sent in
// pieces as the requestor asks for them (ICCCM's INCR). Prints "owner" once it owns the
// clipboard, and "sent N" when a transfer ends, done or given up by its requestor.
//   dure-testclip --target image/png --bytes 2147483648
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned long kPiece = 64 * 1024;

// A requestor that went away leaves errors for the requests still on their way.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Transfer {
  unsigned long long sent = 0;
};

// The bytes of the answer from `at` on: a PNG's signature and header, then zeros.
std::vector<unsigned char> piece(unsigned long long at, unsigned long size) {
  static const unsigned char head[] = {0x89, 'P', 'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,
                                       0,    13,  'I',  'H',  'D',  'R',  0,    0,    0x03, 0xe8,
                                       0,    0,   0x03, 0xe8, 8,    6,    0,    0,    0};
  std::vector<unsigned char> out(size, 0);
  for (unsigned long i = 0; i < size && at + i < sizeof head; ++i) out[i] = head[at + i];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target = "image/png";
  unsigned long long total = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--target") target = argv[i + 1];
    if (k == "--bytes") total = std::strtoull(argv[i + 1], nullptr, 10);
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom incr = XInternAtom(d, "INCR", False);
  Atom wanted = XInternAtom(d, target.c_str(), False);
  XSetSelectionOwner(d, clipboard, self, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != self) {
    std::fprintf(stderr, "not the owner\n");
    return 1;
  }
  std::printf("owner\n");
  std::fflush(stdout);

  std::map<std::pair<Window, Atom>, Transfer> transfers;
  auto finish = [&](std::map<std::pair<Window, Atom>, Transfer>::iterator it) {
    std::printf("sent %llu\n", it->second.sent);
    std::fflush(stdout);
    return transfers.erase(it);
  };
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionClear) return 0;
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent answer{};
      answer.type = SelectionNotify;
      answer.requestor = r.requestor;
      answer.selection = r.selection;
      answer.target = r.target;
      answer.time = r.time;
      answer.property = r.property == None ? r.target : r.property;
      if (r.target == targets) {
        Atom list[] = {targets, wanted};
        XChangeProperty(d, r.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
      } else if (r.target == wanted) {
        long size = static_cast<long>(std::min<unsigned long long>(total, 0x7fffffff));
        XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
        XChangeProperty(d, r.requestor, answer.property, incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers[{r.requestor, answer.property}] = Transfer{};
      } else {
        answer.property = None;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
      XFlush(d);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      // The requestor took the last piece: the next one, or an empty one at the end.
      auto it = transfers.find({e.xproperty.window, e.xproperty.atom});
      if (it == transfers.end()) continue;
      Transfer& t = it->second;
      const auto size =
          static_cast<unsigned long>(std::min<unsigned long long>(kPiece, total - t.sent));
      std::vector<unsigned char> bytes = piece(t.sent, size);
      XChangeProperty(d, e.xproperty.window, e.xproperty.atom, wanted, 8, PropModeReplace,
                      bytes.data(), static_cast<int>(size));
      t.sent += size;
      if (size == 0) finish(it);
      XFlush(d);
    } else if (e.type == DestroyNotify) {
      for (auto it = transfers.begin(); it != transfers.end();)
        it = it->first.first == e.xdestroywindow.window ? finish(it) : std::next(it);
    }
  }
}
