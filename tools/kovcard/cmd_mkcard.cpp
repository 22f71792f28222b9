// kovcard mkcard: writes a card image with the camera simulator, for trying
// the tool out and for tests.
#include <fmt/core.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "records/layout.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/errors.h"

namespace kovcard {
namespace {

// Files of each type whose record is kept for what is printed below; older
// ones are only counted, and no packet is remembered, so that a card of any
// size is written in bounded memory.
constexpr uint32_t kKeptFiles = 64;

// The scenario's own initial values serve as the command's defaults, because the parser writes
// into it only for options that are given.
struct Options {
  std::string image;
  Scenario scenario;
  bool force = false;
};

// Validates, writes the image in one call, then prints a summary from the card object that call
// returns.
int run(const Options& o) {
  std::error_code ec;
  // With --force the disk is not asked at all. The error_code form keeps a failing check from
  // throwing a filesystem exception here.
  if (!o.force && std::filesystem::exists(o.image, ec))
    throw ToolError(kExitOutputExists, fmt::format("{} exists; give --force to overwrite it", o.image));
  if (o.scenario.channels < 1 || o.scenario.channels > 2)
    throw ToolError(kExitUsage, "--channels takes 1 or 2");
  // Checks letters one by one, so order and repeats are accepted, and an empty text passes the
  // loop.
  for (char c : o.scenario.types)
    if (c != 'E' && c != 'R' && c != 'P' && c != 'M')
      throw ToolError(kExitUsage, fmt::format("--types takes letters of E, R, P, M (not '{}')", c));
  // A copy, since o is const; the three fields set below belong to the command and are not open to
  // the user, apart from --force.
  Scenario scenario = o.scenario;
  scenario.replace_existing = o.force;
  scenario.keep_files = kKeptFiles;
  scenario.keep_packets = false;
  std::unique_ptr<kovsim::CardImage> card;
  try {
    card = make_demo_card(o.image, scenario);
  } catch (const std::invalid_argument& e) {
    // A scenario the simulator refuses is the caller's mistake and exits like a bad option; other
    // exceptions pass through unchanged.
    throw ToolError(kExitUsage, e.what());
  }
  fmt::print("wrote {}\n", o.image);
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
    auto surviving = card->surviving_files(t);
    // Types left out by --types have nothing recorded and get no line.
    if (card->files_recorded(t) == 0) continue;
    fmt::print("  {}: {} files recorded, {} on the card{}\n", kov::layout::kTypeLetters[t],
               card->files_recorded(t), card->files_surviving(t),
               card->ring_wrapped(t) ? " (ring wrapped)" : "");
    constexpr size_t kShown = 8;
    // Erases from the front, which keeps the last eight, the newest.
    if (surviving.size() > kShown) surviving.erase(surviving.begin(), surviving.end() - kShown);
    // Compares with the shortened list, so the line covers both the records just erased and files
    // whose record was not kept: 100 surviving files with 64 records shorten to 8 and print 92
    // older files.
    if (card->files_surviving(t) > surviving.size())
      fmt::print("    ... {} older files\n", card->files_surviving(t) - surviving.size());
    for (const kovsim::WrittenFile* f : surviving)
      fmt::print("    {}  start {}  {} blocks  frames {}/{}{}\n", f->name, f->start_sector,
                 f->blocks.size(), f->frames[0], f->frames[1], f->open ? "  (still recording)" : "");
  }
  return kExitOk;
}

// The parser binds to fields of the shared options through s, which stays valid because the
// returned runner holds the same shared_ptr.
Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  Scenario& s = o->scenario;
  CLI::App* sub = add_command(app, "mkcard", "Write a card image with the camera simulator",
      "By default each file carries a\n"
      "4-second H.264 test clip on channels 0 and 1 and audio packets on channel 0.\n"
      "Examples:\n"
      "  kovcard mkcard demo.img\n"
      "  kovcard mkcard wrapped.img --types E --wrap --open --force\n");
  sub->add_option("IMAGE", o->image, "image file to write")->required();
  sub->add_option("--files", s.files, "files per type (default 2)");
  sub->add_option("--types", s.types, "types that get files, e.g. ER (default ERPM)");
  sub->add_option("--seconds", s.seconds, "length of each file in seconds (default 4)")
      ->check(CLI::Range(0.04, 3600.0));
  sub->add_option("--channels", s.channels, "video channels, 1 or 2 (default 2)");
  // The leading "!" makes the flag store false, so naming it switches audio off and omitting it
  // leaves the scenario's default.
  sub->add_flag("!--no-audio", s.audio, "no audio packets");
  sub->add_flag("--generated", s.generated, "the simulator's generated packets instead of video");
  // The range is enforced while parsing; channels and types have no check here and are tested in
  // run.
  sub->add_option("--block-bytes", s.block_bytes, "data bytes per block at most (default 32768)")
      ->check(CLI::Range(1024u, 3000000u));
  sub->add_option("--ring-sectors", s.ring_sectors, "size of each ring partition in sectors")
      ->check(CLI::Range(200u, 200000000u));
  sub->add_flag("--wrap", s.wrap, "record on until each ring has wrapped (rings of 262144 sectors by default)");
  sub->add_flag("--open", s.open, "the last file of each type is still being recorded");
  sub->add_flag("--close-chains", s.close_chains, "the newest block of each type links to itself");
  sub->add_flag("--force", o->force, "overwrite an existing image");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

// Names the function through kovcard, since the macro stands outside both namespaces.
KOVCARD_COMMAND(80, kovcard::setup)
