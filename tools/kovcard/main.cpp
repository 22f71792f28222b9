// kovcard: reads the memory card of the dash camera from a card reader's
// block device or an image file, lists and plays its recordings and exports
// them as files that ordinary players open.
#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/provenance.h"

namespace kovcard {

namespace {
// A function-local static is built at its first use, so a register_command call made while other
// files' globals are still being initialised finds the list ready.
std::vector<CommandDef>& registry() {
  static std::vector<CommandDef> r;
  return r;
}
}  // namespace

bool register_command(CommandDef def) {
  registry().push_back(def);
  return true;
}

std::vector<CommandDef> registered_commands() {
  std::vector<CommandDef> r = registry();
  // A stable sort keeps commands of equal order in the sequence they were registered in. It works
  // on the copy, so the registry itself stays as it was.
  std::stable_sort(r.begin(), r.end(),
                   [](const CommandDef& a, const CommandDef& b) { return a.order < b.order; });
  return r;
}

}  // namespace kovcard

int main(int argc, char** argv) {
  using namespace kovcard;
  set_command_line(argc, argv);
  CLI::App app{
      "kovcard: read the dash camera's memory card from a card reader or an image file.\n"
      "CARD is an image file or a block device (e.g. /dev/sdb), or --drive N for the\n"
      "drive the library finds as number N. Everything but format and config opens\n"
      "the card read-only.",
      "kovcard"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kovcard 0.1.0");

  std::map<CLI::App*, Runner> runners;
  for (const CommandDef& def : registered_commands()) {
    // setup returns only the runner, not the subcommand it made, so the count before and after
    // shows whether one was added. The newest gets the runner; if none was added, the runner is
    // dropped.
    size_t before = app.get_subcommands({}).size();
    Runner run = def.setup(app);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runners[subs.back()] = std::move(run);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the message; its own return value is dropped so that bad usage ends with kExitUsage.
    // Help and version requests are ParseErrors too, hence their handlers come first.
    app.exit(e);
    return kExitUsage;
  }

  try {
    for (CLI::App* sub : app.get_subcommands()) {
      auto it = runners.find(sub);
      if (it != runners.end()) return it->second();
    }
    fmt::print(stderr, "kovcard: no command given (see kovcard --help)\n");
    return kExitUsage;
  } catch (const ToolError& e) {
    // Pushes out the buffered results first, so the error follows them when both streams go to one
    // terminal.
    std::fflush(stdout);
    fmt::print(stderr, "kovcard: {}\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    fmt::print(stderr, "kovcard: {}\n", e.what());
    return kExitFailure;
  }
}
