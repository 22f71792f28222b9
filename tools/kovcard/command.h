// Subcommands register themselves: each cmd_<name>.cpp defines a setup
// function that adds its CLI11 subcommand and returns the function that runs
// it, and registers that setup with KOVCARD_COMMAND. main() knows none of
// them by name, so a new subcommand is one new file.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace kovcard {

using Runner = std::function<int()>;
// Adds the subcommand to `app`; returns what runs it once parsed.
using Setup = Runner (*)(CLI::App& app);

struct CommandDef {
  int order;  // position in --help
  Setup setup;
};

bool register_command(CommandDef def);
std::vector<CommandDef> registered_commands();  // sorted by order

}  // namespace kovcard

#define KOVCARD_CONCAT2(a, b) a##b
#define KOVCARD_CONCAT(a, b) KOVCARD_CONCAT2(a, b)
#define KOVCARD_COMMAND(order, setup)                                               \
  namespace {                                                                       \
  const bool KOVCARD_CONCAT(kRegistered, __LINE__) =                                \
      ::kovcard::register_command({order, setup});                                  \
  }

namespace kovcard {
// A subcommand with a one-line summary (shown in kovcard --help) and the
// longer text with examples (shown in kovcard <name> --help).
inline CLI::App* add_command(CLI::App& app, const std::string& name, const std::string& summary,
                             const std::string& details) {
  CLI::App* sub = app.add_subcommand(name, summary);
  sub->footer(details);
  return sub;
}
}  // namespace kovcard
