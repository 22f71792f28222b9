/*
 * Registers the command-line flags that say where and how streams are written, turns the parsed
 * values into settings for the exporter, and prints what came of a run. add_output_options() binds
 * CLI11 to an OutputOptions, so its fields hold the user's choices only after parsing;
 * mp4_options(), export_settings() and existing() then derive from it. Results go to standard
 * output and warnings to standard error. The exit status is shaped by report_skipped() and by the
 * counts VerdictTally gathers, so each recording must be reported before finish() is called.
 */
#include "tools/kovcard/options.h"

#include <CLI/CLI.hpp>

#include <fmt/core.h>

#include <cstdio>
#include <utility>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"

namespace kovcard {

void add_output_options(CLI::App* sub, OutputOptions& out) {
  sub->add_option("-o,--output", out.folder,
                  "folder to write into (default: current folder); - for one stream on "
                  "standard output");
  auto* force = sub->add_flag("--force", out.force,
                              "replace existing outputs (the directory entry, never through it)");
  // CLI11 rejects a command line that gives both flags, so existing() never has to choose between
  // them.
  sub->add_flag("--skip-existing", out.skip_existing, "leave existing outputs alone and go on")
      ->excludes(force);
  sub->add_flag("--no-mp4", out.no_mp4, "write the native streams only");
  sub->add_flag("--split-channels", out.split_channels,
                "one MP4 per channel (<name>_ch<C>.mp4) instead of one with a track per channel");
  // The range is enforced here, at parsing: zero never gets through, and the value is handed on as
  // a tick rate without another check.
  sub->add_option("--stamp-hz", out.stamp_hz,
                  "ticks per second of the packets' stamps (default 1000: milliseconds)")
      ->check(CLI::Range(1u, 10000000u));
  sub->add_flag("--all-kinds", out.all_kinds,
                "also write streams of channels above 8 and kinds above 6");
}

Mp4Options mp4_options(const OutputOptions& out, const std::string& name, uint32_t frame_rate) {
  Mp4Options o;
  o.make = !out.no_mp4;
  o.split_channels = out.split_channels;
  o.stamp_ticks_per_second = out.stamp_hz;
  o.frame_rate = frame_rate;
  o.name = name;
  return o;
}

ExportSettings export_settings(const OutputOptions& out) {
  ExportSettings e;
  // The same stamp_hz goes into mp4_options(); the two must agree, or packets would be read in one
  // unit and timed in another.
  e.stamp_ticks_per_second = out.stamp_hz;
  e.all_kinds = out.all_kinds;
  return e;
}

OnExisting OutputOptions::existing(bool go_on) const {
  if (force) return OnExisting::kReplace;
  // go_on gives kSkip even without --skip-existing. report_skipped() looks at skip_existing
  // itself, so such a run still ends with kExitOutputExists when something was skipped.
  if (skip_existing || go_on) return OnExisting::kSkip;
  return OnExisting::kRefuse;
}

int report_skipped(const OutputFolder& folder, const OutputOptions& out) {
  const std::vector<std::string>& skipped = folder.skipped();
  if (skipped.empty()) return kExitOk;
  fmt::print("{} outputs exist and were left as they are:\n", skipped.size());
  for (const std::string& name : skipped) fmt::print("  {}\n", folder.shown(name));
  if (out.skip_existing) return kExitOk;
  fmt::print(stderr, "kovcard: {} outputs exist and were skipped; give --force to overwrite them "
                     "or --skip-existing to leave them\n",
             skipped.size());
  return kExitOutputExists;
}

void take_card_word(CardChoice& card, std::string& word) {
  // With --drive and the single word REC1, CLI11 leaves path = "REC1" and word = "". The swap
  // gives word = "REC1" and an empty path. A word already filled is never overwritten.
  if (card.drive && !card.path.empty() && word.empty()) std::swap(card.path, word);
}

void take_card_word(CardChoice& card, std::vector<std::string>& words) {
  if (card.drive && !card.path.empty()) {
    // Inserted at the front to keep the order typed: A B C arrives as path A and words {B, C}, and
    // becomes {A, B, C}.
    words.insert(words.begin(), card.path);
    card.path.clear();
  }
}

void add_json_flag(CLI::App* sub, bool& json, const std::string& help) {
  sub->add_flag("--json", json, help);
}

std::optional<uint32_t> type_option(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::optional<uint32_t> type = parse_type(text);
  if (!type) throw ToolError(kExitUsage, fmt::format("unknown type '{}' (E, R, P or M)", text));
  return type;
}

bool print_exported(const ExportResult& result, const char* indent) {
  // A stream without a raw file has no name to print and is passed over here.
  for (const ExportedStream& st : result.streams)
    if (!st.raw.empty())
      fmt::print("{}channel {} kind {}: {} ({} packets, {} bytes)\n", indent, st.channel, st.kind,
                 st.raw, st.packets, st.bytes);
  for (const ExportedMp4& m : result.mp4s) {
    std::string tracks;
    for (const Mp4Track& t : m.result.tracks)
      tracks += fmt::format("{}channel {} {} {}x{}", tracks.empty() ? "" : ", ", t.channel,
                            codec_name(t.codec), t.width, t.height);
    // The cast comes before the division so that fractions survive: 12500 ticks at 1000 per second
    // print as 12.500 s.
    fmt::print("{}mp4: {} ({}; {:.3f} s)\n", indent, m.shown, tracks,
               static_cast<double>(m.result.end_ticks) / m.result.ticks_per_second);
  }
  if (result.blocks_cut)
    fmt::print("{}{} blocks end early: a later block's header stands in their data\n", indent,
               result.blocks_cut);
  if (result.left_out)
    fmt::print("{}{} packets of channels above 8 or kinds above 6 left out (--all-kinds writes "
               "them)\n",
               indent, result.left_out);
  for (const std::string& msg : result.failures) fmt::print(stderr, "kovcard: {}\n", msg);
  // Only failures make the result false; cut blocks and packets left out are reported but do not
  // count against it.
  return result.failures.empty();
}

nlohmann::json verdict_json(const kov::Verdict& v) {
  nlohmann::json losses = nlohmann::json::array();
  for (const kov::Loss& l : v.losses)
    losses.push_back({{"reason", kov::loss_text(l.why)},
                      {"sector", l.sector},
                      {"frames", l.frames},
                      {"detail", l.detail}});
  return {{"outcome", kov::outcome_text(v.outcome)},
          {"losses", losses},
          {"more_losses", v.more_losses},
          {"notes", v.notes}};
}

void VerdictTally::report(const std::string& name, const kov::Verdict& v, const char* indent) {
  switch (v.outcome) {
    case kov::Outcome::kComplete: ++complete_; break;
    case kov::Outcome::kPartial: ++partial_; break;
    case kov::Outcome::kFailed: ++failed_; break;
  }
  fmt::print("{}{}: {}\n", indent, name, kov::verdict_text(v));
  if (!v.complete()) {
    // Standard output may be buffered while standard error is not: without the flush the warning
    // could appear ahead of the verdict line it belongs to.
    std::fflush(stdout);
    fmt::print(stderr, "kovcard: warning: {} is {}\n", name, kov::outcome_text(v.outcome));
  }
}

void VerdictTally::finish() const {
  if (all_complete()) return;
  std::fflush(stdout);
  fmt::print(stderr,
             "kovcard: warning: {} recording{} partial, {} failed, {} complete (exit status {})\n",
             partial_, partial_ == 1 ? "" : "s", failed_, complete_, int{kExitIncomplete});
}

void warn_image_cut(const CardSession& s) {
  if (auto cut = image_cut(s)) {
    std::fflush(stdout);
    fmt::print(stderr, "kovcard: warning: {}\n", image_cut_text(*cut));
  }
}

nlohmann::json image_json(const CardSession& s) {
  nlohmann::json j;
  j["sectors"] = s.image_sectors();
  auto cut = image_cut(s);
  auto letters = [](const std::vector<uint32_t>& types) {
    nlohmann::json a = nlohmann::json::array();
    // A one-character string, so that the letter appears in the JSON as text and not as a number.
    for (uint32_t t : types) a.push_back(std::string(1, type_letter(t)));
    return a;
  };
  // Always present. The four keys below exist only when it is true, so a reader must test "cut"
  // before using them.
  j["cut"] = cut.has_value();
  if (cut) {
    j["layout_sectors"] = cut->layout_sectors;
    j["missing_sectors"] = cut->missing();
    j["cut_rings"] = letters(cut->cut_types);
    j["missing_rings"] = letters(cut->gone_types);
  }
  return j;
}

}  // namespace kovcard
