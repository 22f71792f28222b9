// kovcard serve: the card in a browser, on this computer only by default.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/web/server.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  web::ServeOptions serve;
};

// Stops the server when Ctrl-C (or a termination request) arrives: the
// signals are blocked in every thread and taken by one waiting thread, which
// can then stop the server safely (a signal handler could not).
class StopOnSignal {
 public:
  explicit StopOnSignal(web::ViewerServer& server) {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, kWake}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    waiter_ = std::thread([this, &server] {
      int sig = 0;
      sigwait(&set_, &sig);
      if (sig != kWake) {
        stopped_by_signal_ = true;
        server.stop();
      }
    });
  }
  ~StopOnSignal() {
    if (!stopped_by_signal_) pthread_kill(waiter_.native_handle(), kWake);
    waiter_.join();
  }
  bool stopped_by_signal() const { return stopped_by_signal_; }

 private:
  static constexpr int kWake = SIGUSR1;  // ends the waiter when the server stopped by itself
  sigset_t set_{};
  std::thread waiter_;
  std::atomic<bool> stopped_by_signal_ = false;
};

int run(const Options& o) {
  CardSession s(o.card, Access::kReadOnly);
  web::ViewerServer server(s, o.serve);
  {
    // Block the signals before the server starts its threads, so that they
    // all inherit the mask.
    StopOnSignal stop(server);
    fmt::print("kovcard serve: {} (read-only)\n", shown_path(s.device_path()));
    fmt::print("Open this address in a browser on this computer (Ctrl-C stops the server):\n");
    fmt::print("{}\n", server.url());
    std::fflush(stdout);
    server.run();
  }
  fmt::print("kovcard serve: stopped\n");
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "serve", "Show the card in a web browser",
      "Starts a web server on this computer that shows the card's layout, its recordings\n"
      "and a timeline, plays recordings (both channels side by side, frame by frame) and\n"
      "offers their MP4, native streams for download. It prints one address with an\n"
      "access token; only requests that carry the token (or the cookie set from it) and\n"
      "are addressed to the server itself are answered. The card is only read.\n"
      "Examples:\n"
      "  kovcard serve card.img\n"
      "  kovcard serve /dev/sdb --port 8080\n"
      "  kovcard serve formatted.img --deep\n");
  add_card_options(sub, o->card);
  sub->add_option("--port", o->serve.port, "port to listen on (default: a free one)")
      ->check(CLI::Range(0, 65535));
  sub->add_option("--bind", o->serve.bind,
                  "address to listen on (default 127.0.0.1: this computer only)");
  sub->add_flag("--deep", o->serve.deep,
                "also scan each ring for recordings the table does not name, as ls --deep\n"
                "(recordings a format left behind; reads every ring once)");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(45, kovcard::setup)
