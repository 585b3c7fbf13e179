// A plain X11 window for the desktop tests: it stands in for a client's window with the class
// name and process id the test gives it (its own, or none with --no-pid). Commands on standard
// input, one per line: "move X Y", "raise", "quit". Every button press on it is printed as "click X
// Y" (window coordinates).
//   dure-testwin --class ZCode --geometry 900x600+100+200 [--title T] [--no-pid]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string app_class = "TestWindow", title = "test window";
  int w = 400, h = 300, x = 0, y = 0;
  bool with_pid = true;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--no-pid") {
      with_pid = false;
      continue;
    }
    if (i + 1 == argc) break;
    const char* value = argv[++i];
    if (k == "--class") app_class = value;
    if (k == "--title") title = value;
    if (k == "--geometry") std::sscanf(value, "%dx%d+%d+%d", &w, &h, &x, &y);
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int screen = DefaultScreen(d);
  Window win =
      XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, BlackPixel(d, screen), 0x4a6fa5);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x;
  size.y = y;
  size.width = w;
  size.height = h;
  XSetWMNormalHints(d, win, &size);
  std::string name = app_class;
  XClassHint hint{name.data(), app_class.data()};
  XSetClassHint(d, win, &hint);
  XStoreName(d, win, title.c_str());
  long pid = static_cast<long>(getpid());
  if (with_pid)
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, win, ButtonPressMask | StructureNotifyMask);
  XMapWindow(d, win);
  XFlush(d);
  std::printf("window %lu\n", static_cast<unsigned long>(win));
  std::fflush(stdout);

  std::string line;
  int xfd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ButtonPress) {
        std::printf("click %d %d\n", e.xbutton.x, e.xbutton.y);
        std::fflush(stdout);
      }
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(0, &fds);
    FD_SET(xfd, &fds);
    if (select(xfd + 1, &fds, nullptr, nullptr, nullptr) < 0) break;
    if (!FD_ISSET(0, &fds)) continue;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = line.find('\n')) != std::string::npos; line.erase(0, at + 1)) {
      std::string cmd = line.substr(0, at);
      int a = 0, b = 0;
      if (std::sscanf(cmd.c_str(), "move %d %d", &a, &b) == 2) XMoveWindow(d, win, a, b);
      if (cmd == "raise") XRaiseWindow(d, win);
      if (cmd == "quit") return 0;
      XFlush(d);
    }
  }
  return 0;
}
