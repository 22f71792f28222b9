// Options and reports that several subcommands share: where exported
// streams go, --json, --type, and the lines printed for an export.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recovery/verdict.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/stream_export.h"

// Only the command-line files need CLI11 itself; its header costs seconds
// of compile time in every file that includes it.
namespace CLI {
class App;
}

namespace kovcard {

// Where export and recover write the streams.
struct OutputOptions {
  std::string folder = ".";
  bool force = false;
  bool skip_existing = false;
  bool no_mp4 = false;
  bool split_channels = false;
  uint32_t stamp_hz = kDefaultStampTicksPerSecond;
  bool all_kinds = false;  // streams of any channel and kind (see camera_stream())
  // `-o -`: one stream on standard output instead of a folder.
  bool to_stdout() const { return folder == "-"; }
  // What to do with an output that exists; `go_on` for the commands that
  // write many recordings (they skip it and say so at the end).
  OnExisting existing(bool go_on) const;
};
// Adds -o/--output, --force, --skip-existing, --no-mp4, --split-channels,
// --stamp-hz and --all-kinds.
void add_output_options(CLI::App* sub, OutputOptions& out);
// How the MP4s of the recording `name` are made, as `out` says.
Mp4Options mp4_options(const OutputOptions& out, const std::string& name, uint32_t frame_rate);
// How packets are read into streams, as `out` says.
ExportSettings export_settings(const OutputOptions& out);

// The end of a run that wrote into `folder`: names the outputs skipped
// because they exist. Returns kExitOutputExists when some were skipped
// without --skip-existing, else kExitOk.
int report_skipped(const OutputFolder& folder, const OutputOptions& out);

// CLI11 hands the first positional word to CARD; with --drive there is no
// CARD, so that word belongs to the positional argument behind it: moved
// into `word` when that is still empty, or to the front of `words`.
void take_card_word(CardChoice& card, std::string& word);
void take_card_word(CardChoice& card, std::vector<std::string>& words);

// Adds --json with the help text given.
void add_json_flag(CLI::App* sub, bool& json, const std::string& help = "print one JSON document");

// The type a --type option names: nullopt when it was not given; throws
// ToolError(kExitUsage) for anything but E, R, P or M.
std::optional<uint32_t> type_option(const std::string& text);

// Prints the files written (each line behind `indent`) and the MP4s that
// failed; returns false when one failed. What the outputs left out is in
// result.notes (export_recording puts it into the verdict).
bool print_exported(const ExportResult& result, const char* indent);

// A verdict as JSON: {"outcome", "losses": [{"reason", "sector", "frames",
// "detail"}], "notes"}.
nlohmann::json verdict_json(const kov::Verdict& v);

// The verdicts of one run: each recording's is printed as it ends (a
// warning on stderr when less than complete), and the run's exit code says
// whether all were complete.
class VerdictTally {
 public:
  void report(const std::string& name, const kov::Verdict& v, const char* indent = "  ");
  size_t complete() const { return complete_; }
  size_t partial() const { return partial_; }
  size_t failed() const { return failed_; }
  bool all_complete() const { return partial_ == 0 && failed_ == 0; }
  // Prints the closing warning when some were not complete.
  void finish() const;

 private:
  size_t complete_ = 0, partial_ = 0, failed_ = 0;
};

// An image shorter than the card's layout: a warning on stderr
// (warn_image_cut), and for JSON {"sectors", "layout_sectors",
// "missing_sectors", "cut_rings", "missing_rings"} (null when whole).
void warn_image_cut(const CardSession& s);
nlohmann::json image_json(const CardSession& s);

}  // namespace kovcard
