// dure-endpoint: runs the local endpoint with the headless shell and prints, one JSON line each,
// where it listens and every event it emits. For checking the endpoint by hand (curl) and for
// the load benchmark.
//
//   dure-endpoint [--port N] [--deadline-ms N]
//
// First line: {"listening":PORT}; then {"event":...,"to":null,"payload":...} per event.
// Ends on end of standard input, or never when standard input is not read (--stay).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "activity/endpoint.h"
#include "main/cli_support.h"
#include "platform/headless/headless_shell.h"

namespace {

std::mutex out_mu;

void print_line(const dure::Json& j) {
  std::string s = dure::to_json_text(j) + "\n";
  std::lock_guard<std::mutex> l(out_mu);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int usage(const std::string& why) {
  std::fprintf(stderr,
               "dure-endpoint: %s\nusage: dure-endpoint [--port N] [--deadline-ms N] [--stay]\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dure::EndpointOptions options;
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--port" && i + 1 < argc) {
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) return usage("bad port");
      options.port = static_cast<uint16_t>(v);
    } else if (a == "--deadline-ms" && i + 1 < argc) {
      long v = std::strtol(argv[++i], &end, 10);
      if (*end || v <= 0) return usage("bad deadline");
      options.read_deadline = std::chrono::milliseconds(v);
    } else if (a == "--stay") {
      stay = true;
    } else {
      return usage("unknown argument: " + a);
    }
  }
  // The stored login and the image-tool switch, as the helper reads them at start.
  dure::App& app = dure::printing_app([](const dure::HeadlessShell::Emitted& e) {
    print_line({{"event", e.event},
                {"to", e.target.empty() ? dure::Json(nullptr) : dure::Json(e.target)},
                {"payload", e.payload}});
  });
  auto port = dure::start_endpoint(app, options);
  if (!port) return 1;
  print_line({{"listening", *port}});
  if (stay) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fflush(stdout);
  std::_Exit(0);
}
