// kovcard ls: every recording still on the card, type by type (the tool's
// complete listing); --as-viewer: the files as the library lists them.
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "records/card_text.h"
#include "records/file_entry.h"
#include "records/layout.h"
#include "recovery/recover.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

// Builds one of two listings and prints it as aligned text or as a single JSON document. The plain
// path collects a TypeListing for each requested type first, adds what a ring scan finds when
// asked, and only then prints, so the output starts after the card reading that builds the
// listings. The viewer path skips that and prints the session's own file list unchanged. Both
// paths share the FileInfo-to-JSON conversion; the fuller one starts from it and overwrites or
// adds keys. The card is opened read-only, and the command's options are checked against each
// other before that.
struct Options {
  CardChoice card;
  std::string type;
  bool json = false;
  bool as_viewer = false;
  bool verify = false;
  bool deep = false;
};

nlohmann::json file_json(const FileInfo& f) {
  // The letter is wrapped in a one-character string because nlohmann::json stores a bare char as a
  // number: 'E' would come out as 69.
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

// The order of the tests matters: a recording that is both open and incomplete reads "partial", so
// "open" here implies that the verdict is complete.
const char* state_text(const ListedRecording& r) {
  if (!r.verdict.complete()) return "partial";
  if (r.open) return "open";
  return "complete";
}

nlohmann::json listed_json(CardSession& s, const ListedRecording& r) {
  FileInfo f = as_file_info(r);
  // Replaces the duration as_file_info gave, so that JSON shows the same seconds as the text
  // table, which also calls listed_duration.
  f.duration = listed_duration(s, r);
  nlohmann::json j = file_json(f);
  // The number is the file table slot, and null for a recording without an entry; a 0 there could
  // be mistaken for a real slot. The text table prints "-" in the same case.
  j["number"] = r.has_entry ? nlohmann::json(r.slot) : nlohmann::json(nullptr);
  // With an entry, the name is written again from the entry's own name bytes, which are passed
  // along with the text. Without one, the name file_json stored stays.
  if (r.has_entry)
    put_card_text(j, "name", r.name, kov::card_text_bytes(kov::entry_name(r.entry), kov::layout::kFeNameBytes));
  j["source"] = origin_text(r.origin);
  j["listed_by_viewer"] = r.origin == Origin::kViewer;
  j["state"] = state_text(r);
  j["verdict"] = verdict_json(r.verdict);
  j["file_no"] = r.file_no;
  j["entry_start_sector"] = r.has_entry ? nlohmann::json(r.entry_start) : nlohmann::json(nullptr);
  j["blocks"] = r.blocks.size();
  j["walk_ceiling"] = r.end == WalkEnd::kCeiling;
  j["frames_counted"] = r.counted;
  // The table's figures stay beside the row's own "frames" and "bytes", so a reader can see both
  // sides when totals_disagree is true.
  j["table_frames"] = {r.table_frames[0], r.table_frames[1]};
  j["table_bytes"] = {r.table_bytes[0], r.table_bytes[1]};
  // The key is left out when nothing was counted, so a missing "packets" means unknown and not
  // zero; frames_counted tells the two apart.
  if (r.counted) j["packets"] = r.totals.packets;
  j["totals_disagree"] = r.totals_disagree;
  return j;
}

int run_as_viewer(CardSession& s, const std::vector<uint32_t>& types, bool json) {
  if (json) {
    nlohmann::json doc;
    // Starts as an explicit array, since a default json value is null and a type without files
    // would otherwise print null instead of [].
    doc["types"] = nlohmann::json::array();
    for (uint32_t t : types) {
      nlohmann::json files = nlohmann::json::array();
      for (const FileInfo& f : s.files(t)) files.push_back(file_json(f));
      doc["types"].push_back({{"type", std::string(1, type_letter(t))}, {"files", files}});
    }
    fmt::print("{}\n", json_text(doc));
    return kExitOk;
  }

  // Gathered over all the types, so that the note explaining the asterisk appears once, after the
  // last table.
  bool any_open = false;
  for (uint32_t t : types) {
    const auto& files = s.files(t);
    fmt::print("{}: {} file{}\n", type_letter(t), files.size(), files.size() == 1 ? "" : "s");
    if (files.empty()) continue;
    fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13}\n", "no.", "name", "start",
               "size", "seconds", "fps", "frames ch0/1");
    for (const FileInfo& f : files) {
      any_open = any_open || f.open;
      // The two frame counts are joined before padding so that the column width applies to the
      // pair: 1500 and 0 become "1500/0", six characters, with seven spaces in front to fill 13.
      fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13}{}\n", f.number, shown_name(f.name),
                 f.start_sector, f.size, f.duration, f.frame_rate,
                 fmt::format("{}/{}", f.frames[0], f.frames[1]), f.open ? "  *" : "");
    }
  }
  if (any_open)
    fmt::print("* still being recorded when the camera stopped (the library measures the first such\n"
               "  file it meets from its blocks; others show the zeros of their entry)\n");
  return kExitOk;
}

int run(const Options& o) {
  std::vector<uint32_t> types;
  if (o.type.empty()) {
    for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) types.push_back(t);
  } else {
    types.push_back(*type_option(o.type));
  }
  // Checked before the session is opened, so a contradictory command line ends without touching
  // the card.
  if (o.as_viewer && (o.verify || o.deep))
    throw ToolError(kExitUsage, "ls: --as-viewer shows the library's list as it is (no --verify, --deep)");
  CardSession s(o.card, Access::kReadOnly);
  if (o.as_viewer) return run_as_viewer(s, types, o.json);
  if (!o.json) warn_image_cut(s);

  std::vector<TypeListing> listings;
  for (uint32_t t : types) {
    // One copy per type, filled while the listing is made and then handed to the ring pass, so
    // both work from the same table. It has to outlive both calls, which is why it is declared
    // ahead of them.
    kov::recovery::FileTableCopy table;  // the listing's, for the pass of --deep
    TypeListing l = list_card_type(s, t, o.verify, o.deep ? &table : nullptr);
    if (o.deep) {
      // The bar's total is in bytes. The ring's end sector is inclusive, hence the +1: sectors
      // 1000 to 1999 make 1000 sectors. Widening to 64 bits before the arithmetic keeps large
      // rings from overflowing, and the minimum of one sector keeps the total above zero.
      Progress bar(fmt::format("scanning {} ring", type_letter(t)),
                   std::max<uint64_t>(1, uint64_t{l.ring.end} - l.ring.start + 1) *
                       kov::layout::kSectorBytes);
      add_ring_pass(s, l, &bar, nullptr, &table);
    }
    // The move must stay after the ring pass, which still works on l.
    listings.push_back(std::move(l));
  }

  if (o.json) {
    nlohmann::json doc;
    doc["image"] = image_json(s);
    doc["types"] = nlohmann::json::array();
    for (const TypeListing& l : listings) {
      // Both start as arrays so that a type with no recordings or no lost entries still gives []
      // and not null.
      nlohmann::json files = nlohmann::json::array(), gone = nlohmann::json::array();
      for (const ListedRecording& r : l.rows) files.push_back(listed_json(s, r));
      for (const GoneEntry& g : l.gone) {
        nlohmann::json e = {{"number", g.slot},
                            {"start_sector", g.start_sector},
                            {"listed_by_viewer", g.viewer_lists}};
        put_card_text(e, "name", g.name, g.name_bytes);
        gone.push_back(e);
      }
      doc["types"].push_back({{"type", std::string(1, type_letter(l.type))},
                              {"wrapped", l.wrapped},
                              {"files", files},
                              {"overwritten_entries", gone}});
    }
    fmt::print("{}\n", json_text(doc));
    return kExitOk;
  }

  bool any_partial = false, any_mismatch = false, any_open = false;
  for (const TypeListing& l : listings) {
    size_t viewer = 0;
    // Adds a bool per row, 1 for a recording the library lists too, so the heading can set that
    // count against the full number of rows.
    for (const ListedRecording& r : l.rows) viewer += r.origin == Origin::kViewer;
    fmt::print("{}: {} recording{} on the card ({} listed by the viewer{})\n", type_letter(l.type),
               l.rows.size(), l.rows.size() == 1 ? "" : "s", viewer,
               l.gone.empty() ? std::string()
                              : fmt::format("; {} table entr{} whose blocks were overwritten",
                                            l.gone.size(), l.gone.size() == 1 ? "y" : "ies"));
    // Skips only the table: the heading above is already printed, so a type with no recordings
    // still reports its overwritten entries.
    if (l.rows.empty()) continue;
    fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13} {:<9} {}\n", "no.", "name",
               "start", "size", "seconds", "fps", "frames ch0/1", "state", "source");
    for (const ListedRecording& r : l.rows) {
      FileInfo f = as_file_info(r);
      fmt::print("  {:>5} {:<24} {:>10} {:>11} {:>7} {:>4} {:>13} {:<9} {}{}\n",
                 r.has_entry ? std::to_string(r.slot) : std::string("-"), r.name, r.start_sector,
                 f.size, listed_duration(s, r), r.frame_rate,
                 fmt::format("{}/{}", r.frames(0), r.frames(1)), state_text(r),
                 origin_text(r.origin), r.totals_disagree ? "  !" : r.open ? "  *" : "");
      // Taken from the row and not from the printed mark. There is room for one mark and "!" goes
      // before "*", so an open recording whose totals disagree shows only "!".
      any_open = any_open || r.open;
      if (!r.verdict.complete()) {
        any_partial = true;
        // The verdict goes on an indented line of its own below the row, where its text cannot
        // disturb the columns.
        fmt::print("        {}\n", kov::verdict_text(r.verdict));
      }
      any_mismatch = any_mismatch || r.totals_disagree;
    }
  }
  if (any_open)
    fmt::print("* still being recorded when the camera stopped (its frames are counted from its blocks)\n");
  if (any_partial)
    fmt::print("partial: only part of the recording is still on the card; its frames are those that survive\n");
  if (any_mismatch)
    fmt::print("! the file table's frame or byte totals disagree with what the blocks hold\n");
  // Partial recordings or disagreeing totals do not change the exit status; here they are findings
  // to show, whereas export returns kExitIncomplete for an incomplete recording.
  return kExitOk;
}

Runner setup(CLI::App& app) {
  // Shared ownership is needed because the options are filled in when the command line is parsed,
  // after setup has returned; the returned lambda holds a copy of the pointer and keeps them alive
  // until the command runs.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "ls", "List the recordings of each type",
      "Lists every recording still on the card: number, name, first block, size, duration,\n"
      "frame rate, frames per channel, state (complete, open, partial) and where it was found\n"
      "(viewer: the library lists it too; table: through the file table; ring: in the ring,\n"
      "e.g. the oldest recording, partly overwritten). Reads block headers only.\n"
      "--verify counts every recording's packets and marks totals that disagree with the table;\n"
      "--deep adds a pass over each ring (as recover makes) for what the table says nothing about;\n"
      "--as-viewer lists exactly what the library lists.\n"
      "Examples:\n"
      "  kovcard ls card.img\n"
      "  kovcard ls /dev/sdb --type E --json\n"
      "  kovcard ls card.img --as-viewer\n");
  add_card_options(sub, o->card);
  sub->add_option("--type", o->type, "only this type: E, R, P or M");
  sub->add_flag("--as-viewer", o->as_viewer, "the library's own list, as the viewer shows it");
  sub->add_flag("--verify", o->verify, "count every recording's packets against the file table");
  sub->add_flag("--deep", o->deep, "also scan each ring for recordings the table does not name");
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(30, kovcard::setup)
