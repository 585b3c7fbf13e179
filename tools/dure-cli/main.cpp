// dure-cli: runs one command through the real dispatcher with the headless shell and prints, one
// JSON line each, its result or error, the events it emitted and what it asked of the shell.
//
//   dure-cli [--home DIR] [--set NAME=VALUE]... [--window LABEL] [--origin ORIGIN] [--link URL]...
//            [--browser PROGRAM] COMMAND [ARGS-JSON]
//   dure-cli [--set NAME=VALUE]... --page PATH...
//
// --link hands the helper a pending setup link, as the URL scheme or `choose` would.
// --browser hands every address the command opens to PROGRAM as its one argument, as the
// desktop's default browser would get it (a scripted browser completes the sign-in).
// --origin sends the command as a page would: from the window LABEL (default "main") of the app's
// main page, whose page is now at ORIGIN ("dure://app" for the app's own), through the page
// bridge and its checks; COMMAND may then also be a built-in operation ("window|is_visible").
//
// Exit status: 0 when the command succeeded, 1 when it answered an error (with --origin also a
// refusal), 2 for a usage error or an unknown command.
//
// --page prints, one JSON line per PATH, what the app's own scheme answers for that request:
// {"page", "found", "type", "policy", "body"} (the policy only for HTML, the body as text), so
// the page tests serve the pages with the very policy and nonces the app sends; no command runs.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/grants.h"
#include "main/cli_support.h"
#include "main/composition.h"
#include "platform/headless/headless_shell.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "dure-cli: %s\nusage: dure-cli [--home DIR] [--set NAME=VALUE]... "
               "[--window LABEL] [--origin ORIGIN] [--link URL]... [--browser PROGRAM] "
               "COMMAND [ARGS-JSON]\n"
               "       dure-cli [--set NAME=VALUE]... --page PATH...\n",
               why.c_str());
  return 2;
}

void print_line(const dure::Json& j) {
  std::string s = dure::to_json_text(j);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What the command asked of the shell (pages opened, menu marks set...), in order, then its
// outcome; ends the process.
[[noreturn]] void finish(const dure::HeadlessShell& shell, const dure::Reply& reply) {
  for (const auto& call : shell.calls()) print_line({{"shell", call}});
  if (reply.ok) {
    print_line({{"result", reply.value}});
  } else {
    print_line({{"error", reply.error}});
  }
  std::fflush(stdout);
  // Background threads may still run; end without running static destructors.
  std::_Exit(reply.ok ? 0 : 1);
}

[[noreturn]] void timed_out() {
  print_line({{"error", "timed out"}});
  std::fflush(stdout);
  std::_Exit(1);
}

[[noreturn]] void call_as_page(dure::HeadlessShell& shell, dure::Dispatcher& dispatcher,
                               const std::string& window, const std::string& origin,
                               const std::string& name, const dure::Json& args) {
  dure::ShellHandlers handlers;
  handlers.invoke = [&dispatcher](const std::string& w, const std::string& n, dure::Json a,
                                  dure::Responder respond) {
    return dispatcher.invoke_handler(w, n, std::move(a), std::move(respond));
  };
  shell.set_handlers(handlers);
  dure::WindowSpec page;
  page.label = window;
  page.page = "index.html";
  shell.create_window(page);
  shell.set_page_origin(window, origin);
  shell.clear_records();
  auto answer = shell.page_call(window, dure::to_json_text({{"cmd", name}, {"args", args}}),
                                std::chrono::minutes(10));
  if (!answer) timed_out();
  dure::Json a = dure::Json::parse(*answer);
  finish(shell, a["ok"].get<bool>() ? dure::Reply::of(a["value"])
                                    : dure::Reply::fail(a["error"].get<std::string>()));
}

// The headless shell whose opened addresses also go to a browser program, started on its own.
class BrowsingShell : public dure::HeadlessShell {
 public:
  BrowsingShell(const dure::PageSource* pages, dure::PageAccess access, std::string browser)
      : HeadlessShell(pages, std::move(access)), browser_(std::move(browser)) {}

  dure::ShellResult open_url(const std::string& url) override {
    dure::ShellResult opened = HeadlessShell::open_url(url);
    if (!opened.ok || browser_.empty()) return opened;
    dure::ProcessSpec spec;
    spec.argv = {browser_, url};
    spec.detach = true;
    dure::ProcessResult started = dure::run_process(spec);
    if (!started.started) return dure::ShellResult::failure(started.start_error);
    return opened;
  }

 private:
  std::string browser_;
};

// What the app's own scheme answers for each request path, as --page prints it.
int print_pages(const dure::Settings& settings, const std::vector<std::string>& paths) {
  dure::AppContext context = dure::generated_context(settings);
  for (const auto& path : paths) {
    dure::AssetResponse r = context.assets.serve(path);
    print_line({{"page", path},
                {"found", r.found},
                {"type", r.content_type},
                {"policy", r.policy ? dure::Json(*r.policy) : dure::Json(nullptr)},
                {"body", r.body}});
  }
  return 0;
}

}  // namespace

// An exception nothing below catches ends the command with its message on stderr and a failing
// status, not with an abort.
int main(int argc, char** argv) try {
  dure::Settings settings = dure::Settings::from_environment();
  std::string window = "main";
  std::vector<std::string> rest;
  std::vector<std::string> links;
  std::optional<std::string> origin;
  std::vector<std::string> pages;
  std::string browser;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      settings.home = argv[++i];
    } else if (a == "--set" && i + 1 < argc) {
      std::string kv = argv[++i];
      auto eq = kv.find('=');
      if (eq == std::string::npos || !settings.set(kv.substr(0, eq), kv.substr(eq + 1)))
        return usage("unknown or malformed setting: " + kv);
    } else if (a == "--window" && i + 1 < argc) {
      window = argv[++i];
    } else if (a == "--origin" && i + 1 < argc) {
      origin = argv[++i];
    } else if (a == "--link" && i + 1 < argc) {
      links.push_back(argv[++i]);
    } else if (a == "--browser" && i + 1 < argc) {
      browser = argv[++i];
    } else if (a == "--page" && i + 1 < argc) {
      pages.push_back(argv[++i]);
    } else {
      rest.push_back(a);
    }
  }
  if (!pages.empty()) {
    if (!rest.empty()) return usage("--page runs no command");
    return print_pages(settings, pages);
  }
  if (rest.empty() || rest.size() > 2) return usage("expected a command name");
  dure::Json args = dure::Json::object();
  if (rest.size() == 2) {
    auto parsed = dure::read_outside_json(rest[1]);
    if (!parsed) return usage("the arguments are " + parsed.error());
    args = std::move(*parsed);
  }

  dure::AppContext context = dure::generated_context(settings);
  BrowsingShell shell(&context.assets, dure::page_access(), browser);
  shell.set_event_sink([](const dure::HeadlessShell::Emitted& e) {
    dure::Json line{{"event", e.event},
                    {"to", e.target.empty() ? dure::Json(nullptr) : dure::Json(e.target)},
                    {"payload", e.payload}};
    print_line(line);
  });
  dure::App app(shell, settings);
  dure::prepare_cli_app(app);
  if (!links.empty()) app.link.set(links);
  dure::Dispatcher dispatcher(app);
  dure::install_all_commands(dispatcher);
  dure::connect_features(app);

  if (origin) call_as_page(shell, dispatcher, window, *origin, rest[0], args);

  auto waited = dispatcher.invoke_and_wait(window, rest[0], args, std::chrono::minutes(10));
  if (!waited.known) {
    print_line({{"error", dure::command_not_found_text(rest[0])}});
    return 2;
  }
  if (!waited.reply) timed_out();
  finish(shell, *waited.reply);
} catch (const std::exception& e) {
  std::fprintf(stderr, "dure-cli: %s\n", e.what());
  return 1;
}
