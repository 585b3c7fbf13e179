// fake-service: the Brastonvik stand-in as a process, for running the app or dure-cli locally.
//
//   fake-service [--port N]
//
// Prints the origin and the demo account's login token, then serves until interrupted. The
// control paths under "/__fake/" are on, so a test in another process can script answers.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake-service/fake_service.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 8787;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: fake-service [--port N]\n");
      return 2;
    }
  }
  dure::fake::FakeService service;
  std::string login = service.seed_demo();
  service.enable_control(true);
  if (service.start(port) <= 0) {
    std::fprintf(stderr, "fake-service: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("origin %s\napi_base %s\nlogin %s\n", service.origin().c_str(),
              service.api_base().c_str(), login.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.stop();
  return 0;
}
