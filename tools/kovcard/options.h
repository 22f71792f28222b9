// Options and reports that several subcommands share: where exported
// streams go, --json, --type, and the lines printed for an export.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

// Where export and recover write the streams.
struct OutputOptions {
  std::string folder = ".";
  bool force = false;
  bool no_mp4 = false;
  bool split_channels = false;
  uint32_t stamp_hz = kDefaultStampTicksPerSecond;
};
// Adds -o/--output, --force, --no-mp4, --split-channels and --stamp-hz.
void add_output_options(CLI::App* sub, OutputOptions& out);
// The stream writer's options for one recording written into `out`.
ExportOptions export_options(const OutputOptions& out, const std::string& name, uint32_t frame_rate);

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

// Prints the files written (each line behind `indent`), the notes on what
// differs from the card's packets and the MP4s that failed; returns false
// when one failed.
bool print_exported(const ExportResult& result, const char* indent);

}  // namespace kovcard
