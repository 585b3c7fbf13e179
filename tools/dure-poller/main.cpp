// dure-poller: runs the activity poller with the headless shell and prints, one JSON line each,
// every event it emits and the pause after each cycle. For checking the activity feed by hand
// against a service: the settings and the stored login come from the environment, as the helper
// reads them (DURE_API_BASE, DURE_DOH_RESOLVER, DURE_CA_FILE, DURE_LOGIN_STORE, ...).
//
//   dure-poller [--cycles N]
//
// Lines: {"event":"agent","payload":{...}} per feed item, in address order, then
// {"event":"inflight","payload":N} and {"pause":S} for each cycle. With --cycles the N cycles run
// back to back (the pause is printed, not slept) and the program ends; without it the poller
// runs until the process is ended, sleeping each pause.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "activity/poller.h"
#include "main/cli_support.h"
#include "platform/headless/headless_shell.h"

namespace {

void print_line(const dure::Json& j) {
  std::string s = dure::to_json_text(j) + "\n";
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int usage(const std::string& why) {
  std::fprintf(stderr, "dure-poller: %s\nusage: dure-poller [--cycles N]\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long cycles = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--cycles" && i + 1 < argc) {
      cycles = std::strtol(argv[++i], &end, 10);
      if (*end || cycles <= 0 || cycles > 1000) return usage("bad number of cycles");
    } else {
      return usage("unknown argument: " + a);
    }
  }
  dure::App& app = dure::printing_app([](const dure::HeadlessShell::Emitted& e) {
    print_line({{"event", e.event}, {"payload", e.payload}});
  });
  auto* cache = new dure::AddressCache();
  auto* poller = new dure::ActivityPoller(dure::app_poller_parts(app, *cache));
  for (long n = 0; cycles == 0 || n < cycles; ++n) {
    auto pause = poller->cycle();
    print_line({{"pause", pause.count()}});
    if (cycles == 0) std::this_thread::sleep_for(pause);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
