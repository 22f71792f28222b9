#include "tools/kovcard/options.h"

#include <fmt/core.h>

#include <utility>

#include "tools/kovcard/errors.h"

namespace kovcard {

void add_output_options(CLI::App* sub, OutputOptions& out) {
  sub->add_option("-o,--output", out.folder, "folder to write into (default: current folder)");
  sub->add_flag("--force", out.force, "overwrite existing files");
  sub->add_flag("--no-mp4", out.no_mp4, "write the native streams only");
  sub->add_flag("--split-channels", out.split_channels,
                "one MP4 per channel (<name>_ch<C>.mp4) instead of one with a track per channel");
  sub->add_option("--stamp-hz", out.stamp_hz,
                  "ticks per second of the packets' stamps (default 1000: milliseconds)")
      ->check(CLI::Range(1u, 10000000u));
}

ExportOptions export_options(const OutputOptions& out, const std::string& name, uint32_t frame_rate) {
  ExportOptions o;
  o.folder = out.folder;
  o.base_name = safe_file_name(name);
  o.name = name;
  o.frame_rate = frame_rate;
  o.force = out.force;
  o.mp4 = !out.no_mp4;
  o.split_channels = out.split_channels;
  o.stamp_ticks_per_second = out.stamp_hz;
  return o;
}

void take_card_word(CardChoice& card, std::string& word) {
  if (card.drive && !card.path.empty() && word.empty()) std::swap(card.path, word);
}

void take_card_word(CardChoice& card, std::vector<std::string>& words) {
  if (card.drive && !card.path.empty()) {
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
  for (const ExportedStream& st : result.streams)
    fmt::print("{}channel {} kind {}: {} ({} packets, {} bytes)\n", indent, st.channel, st.kind,
               st.path.string(), st.packets, st.bytes);
  for (const ExportedMp4& m : result.mp4s) {
    std::string tracks;
    for (const Mp4Track& t : m.result.tracks)
      tracks += fmt::format("{}channel {} {} {}x{}", tracks.empty() ? "" : ", ", t.channel,
                            codec_name(t.codec), t.width, t.height);
    fmt::print("{}mp4: {} ({}; {:.3f} s)\n", indent, m.path.string(), tracks,
               static_cast<double>(m.result.end_ticks) / m.result.ticks_per_second);
  }
  for (const std::string& n : result.notes) fmt::print("{}note: {}\n", indent, n);
  for (const std::string& msg : result.failures) fmt::print(stderr, "kovcard: {}\n", msg);
  return result.failures.empty();
}

}  // namespace kovcard
