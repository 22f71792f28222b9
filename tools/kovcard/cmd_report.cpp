// kovcard report: the case report of a card, report.html (one
// self-contained page) and report.json, written into a folder.
#include <fmt/core.h>

#include <memory>
#include <string>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/case_report.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/output_folder.h"

namespace kovcard {
namespace {

// setup() binds these members to the command line, and run() works on its own copy. The folder has
// no default, so an empty one means -o was not given.
struct Options {
  CardChoice card;
  std::string folder;
  bool force = false;
  bool no_hash = false;
  ReportOptions report;
};

// Writes the text as raw bytes and then commits it. A false commit() becomes an error here, so
// run() does not go on to announce a report that was not placed.
void place(OutputFolder& folder, const std::string& name, const std::string& text) {
  std::unique_ptr<OutputFile> f = folder.create(name);
  f->write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!f->commit()) throw ToolError(kExitFailure, fmt::format("could not place {}", folder.shown(name)));
}

int run(Options o) {
  // Bad options end the run before the card is opened or the folder is set up.
  check_clock_options(o.report.clock);
  if (o.folder.empty()) throw ToolError(kExitUsage, "report: give the folder with -o");
  // The flag is negative and the report setting positive, so without --no-hash the image is
  // hashed.
  o.report.hash_image = !o.no_hash;
  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  OutputFolder folder(o.folder, o.force ? OnExisting::kReplace : OnExisting::kRefuse);
  // Both names are claimed before the work starts.
  if (!o.force)
    for (const char* name : {"report.html", "report.json"})
      if (folder.exists(name))
        throw ToolError(kExitOutputExists, fmt::format("{} exists (give --force)", folder.shown(name)));
  // Both files are made from this one document, so the page and the JSON cannot disagree.
  const nlohmann::json report = case_report(s, o.report);
  // The JSON is committed before the page is even rendered, so an error in making the page comes
  // when report.json is already placed.
  place(folder, "report.json", json_text(report) + "\n");
  place(folder, "report.html", report_html(report));
  fmt::print("report: {} and {}\n", folder.shown("report.html"), folder.shown("report.json"));
  // Warnings go to stderr and leave the exit code at success. The document is const here, so the
  // "warnings" key must exist, and each entry must be a string or get() throws.
  for (const nlohmann::json& w : report["warnings"]) fmt::print(stderr, "warning: {}\n", w.get<std::string>());
  return kExitOk;
}

Runner setup(CLI::App& app) {
  // The parser fills these members after setup() has returned, so the runner's captured pointer
  // keeps them alive until the command runs.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "report", "Write the case report (HTML and JSON)",
      "Writes report.html (one self-contained page: inline style, thumbnails embedded,\n"
      "nothing fetched) and report.json into the folder: the image and its hashes, the\n"
      "whole layout, every recording with its times, sizes, frames, verdict and where it\n"
      "was found, the recordings only a pass over the rings finds (recover brings them\n"
      "back), entries whose recordings are gone, and the warnings of the run.\n"
      "Examples:\n"
      "  kovcard report card.img -o case/\n"
      "  kovcard report card.E01 -o case/ --tz Europe/Berlin --clock-offset 90\n");
  add_card_options(sub, o->card);
  sub->add_option("-o,--output", o->folder, "the folder to write report.html and report.json into");
  sub->add_flag("--force", o->force, "replace a report that exists");
  sub->add_flag("--no-hash", o->no_hash, "do not hash the image (a big card takes a while)");
  sub->add_option("--thumbnails", o->report.thumbnails, "at most this many thumbnails (default 100)");
  add_clock_options(sub, o->report.clock);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(58, kovcard::setup)
