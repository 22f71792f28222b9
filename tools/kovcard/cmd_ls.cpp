// kovcard ls: the files of each type as the library lists them.
#include <fmt/core.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  std::string type;
  bool json = false;
};

nlohmann::json file_json(const FileInfo& f) {
  return {{"type", std::string(1, type_letter(f.type))},
          {"number", f.number},
          {"name", f.name},
          {"start_sector", f.start_sector},
          {"size", f.size},
          {"duration", f.duration},
          {"frame_rate", f.frame_rate},
          {"frames", {f.frames[0], f.frames[1]}},
          {"bytes", {f.bytes[0], f.bytes[1]}},
          {"open", f.open}};
}

int run(const Options& o) {
  std::vector<uint32_t> types;
  if (o.type.empty()) {
    for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) types.push_back(t);
  } else {
    types.push_back(*type_option(o.type));
  }
  CardSession s(o.card, Access::kReadOnly);

  if (o.json) {
    nlohmann::json doc;
    doc["types"] = nlohmann::json::array();
    for (uint32_t t : types) {
      nlohmann::json files = nlohmann::json::array();
      for (const FileInfo& f : s.files(t)) files.push_back(file_json(f));
      doc["types"].push_back({{"type", std::string(1, type_letter(t))}, {"files", files}});
    }
    fmt::print("{}\n", doc.dump(2));
    return kExitOk;
  }

  bool any_open = false;
  for (uint32_t t : types) {
    const auto& files = s.files(t);
    fmt::print("{}: {} file{}\n", type_letter(t), files.size(), files.size() == 1 ? "" : "s");
    if (files.empty()) continue;
    fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13}\n", "no.", "name", "start",
               "size", "seconds", "fps", "frames ch0/1");
    for (const FileInfo& f : files) {
      any_open = any_open || f.open;
      fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13}{}\n", f.number, f.name,
                 f.start_sector, f.size, f.duration, f.frame_rate,
                 fmt::format("{}/{}", f.frames[0], f.frames[1]), f.open ? "  *" : "");
    }
  }
  if (any_open)
    fmt::print("* still being recorded when the camera stopped (the library measures the first such\n"
               "  file it meets from its blocks; others show the zeros of their entry)\n");
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "ls", "List the recordings of each type",
      "Lists number, name, start sector, size, duration,\n"
      "frame rate, frames per channel; * marks a file still being recorded).\n"
      "Examples:\n"
      "  kovcard ls card.img\n"
      "  kovcard ls /dev/sdb --type E --json\n");
  add_card_options(sub, o->card);
  sub->add_option("--type", o->type, "only this type: E, R, P or M");
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(30, kovcard::setup)
