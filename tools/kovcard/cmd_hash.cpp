// kovcard hash: SHA-256, MD5 and SHA-1 of a card's image in one sequential
// pass: the whole image (from --offset on), or with --used only the sectors
// the layout's areas and the recordings still on the card occupy, in
// ascending order, each sector once.
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/layout.h"
#include "tools/kovcard/card_map.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/image_source.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {
namespace L = kov::layout;

// Builds a list of sector runs, then reads them in order through one buffer into a single hasher
// that yields all three digests. Without --used the list is one run over the whole image; with it,
// a card session gathers the layout areas and recording blocks, which are sorted and merged so
// that no sector is hashed twice. The image is opened at the card's offset, so run sectors count
// from the card's start. A short read stops the pass, but the report is still printed before the
// error is thrown.
struct Options {
  CardChoice card;
  bool used = false;
  bool json = false;
};

// A half-open range: it covers first up to, but not including, first + sectors. A count of 0 is an
// empty run.
struct Run {
  uint64_t first = 0, sectors = 0;
};

// Sorted, overlaps and neighbours joined, cut at `end`.
std::vector<Run> joined(std::vector<Run> runs, uint64_t end) {
  // The merge below compares each run only with the last one kept, which works only when starts
  // ascend.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> out;
  for (Run r : runs) {
    // Dropping runs that start at or past the end also keeps the subtraction on the next line from
    // wrapping below zero.
    if (r.first >= end || r.sectors == 0) continue;
    r.sectors = std::min(r.sectors, end - r.first);
    // The <= joins touching runs as well as overlapping ones: 10+5 followed by 15+5 meets at 15
    // and becomes 10+10.
    if (!out.empty() && r.first <= out.back().first + out.back().sectors) {
      Run& last = out.back();
      // The larger end wins, so a run inside the previous one does not shorten it: 10+20 followed
      // by 12+3 ends at max(30, 15) and stays 10+20.
      last.sectors = std::max(last.first + last.sectors, r.first + r.sectors) - last.first;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The sectors in use: every area of the layout but the rings, and of the
// rings the blocks of each recording the complete listing finds.
std::vector<Run> used_runs(const CardChoice& card, uint64_t card_sectors) {
  CardSession s(card, Access::kReadOnly);
  std::vector<Run> runs;
  for (const CardRegion& r : card_map(s.partitions(), card_sectors).regions)
    if (r.kind != RegionKind::kUnallocated && r.kind != RegionKind::kRing)
      runs.push_back({r.first, r.sectors});
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    if (!s.partitions().enabled[t]) continue;
    // Blocks are added without regard to order or repeats; a block listed by two recordings is
    // reduced to one run by the merge at the end.
    const TypeListing listing = list_card_type(s, t);
    for (const ListedRecording& rec : listing.rows)
      for (const BlockRef& b : rec.blocks)
        runs.push_back({b.sector, L::sectors_for_bytes(block_image_bytes(b, listing.ring))});
  }
  return joined(std::move(runs), card_sectors);
}

int run(const Options& o) {
  if (o.card.path.empty() && o.card.drive == 0)
    throw ToolError(kExitUsage, "hash: name the image (CARD) or --drive N");
  // A given CARD path wins over the drive number, which is looked up only when the path is empty.
  const std::string path = o.card.path.empty() ? drive_path(o.card.drive) : o.card.path;
  if (path.empty()) throw ToolError(kExitNoCard, fmt::format("drive {} names nothing", o.card.drive));
  std::unique_ptr<ImageSource> image = open_image(path, o.card.offset);
  const uint64_t card_sectors = image->size_sectors();
  const std::vector<Run> runs = o.used ? used_runs(o.card, card_sectors)
                                       : std::vector<Run>{{0, card_sectors}};
  uint64_t total_sectors = 0;
  for (const Run& r : runs) total_sectors += r.sectors;
  const uint64_t total_bytes =
      o.used ? total_sectors * L::kSectorBytes : image->size_bytes();  // a raw image may end mid-sector

  MultiHash hash(/*with_sha1=*/true);
  constexpr uint32_t kRequestSectors = 8192;  // 4 MiB
  std::vector<uint8_t> buffer(uint64_t{kRequestSectors} * L::kSectorBytes);
  // An empty image has no bytes to count, so the bar gets a total of 1 instead of 0.
  Progress bar("hashing", total_bytes ? total_bytes : 1);
  uint64_t done = 0;
  bool read_failed = false;
  for (const Run& r : runs) {
    // Long runs are read in pieces: 10000 sectors become requests of 8192 and 1808. The failure
    // flag is tested before each request, so after a short read the remaining runs are passed over
    // too.
    for (uint64_t s = r.first; s < r.first + r.sectors && !read_failed; s += kRequestSectors) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRequestSectors, r.first + r.sectors - s));
      // The last request may reach past the image's final byte. If 1300 bytes are counted as 3
      // sectors, the request is for 1536 bytes but only 1300 are wanted.
      const uint64_t want = std::min<uint64_t>(uint64_t{n} * L::kSectorBytes, image->size_bytes() - s * L::kSectorBytes);
      const uint32_t got = image->read(s, buffer.data(), n);
      // Only bytes that were both read and wanted are hashed, so padding after a partial last
      // sector stays out of the digests. What a short read did deliver is still included.
      hash.update(buffer.data(), std::min<uint64_t>(got, want));
      done += std::min<uint64_t>(got, want);
      bar.update(done);
      if (got < want) read_failed = true;
    }
  }
  bar.finish();
  const Digests d = hash.finish();
  // Asked after the loop, so that errors met during the reads above are counted.
  const uint64_t bad_chunks = image->checksum_errors();

  if (o.json) {
    nlohmann::json doc;
    doc["image"] = shown_path(path);
    doc["format"] = image->format();
    doc["offset_sectors"] = o.card.offset;
    doc["scope"] = o.used ? "used" : "whole";
    // This is the number of bytes actually hashed, while the sector count below is the planned
    // total; after a failed read the two do not match.
    doc["bytes"] = done;
    doc["sectors"] = total_sectors;
    if (o.used) {
      doc["runs"] = nlohmann::json::array();
      for (const Run& r : runs) doc["runs"].push_back({{"first", r.first}, {"sectors", r.sectors}});
    }
    doc["sha256"] = d.sha256;
    doc["md5"] = d.md5;
    doc["sha1"] = d.sha1;
    doc["read_failed"] = read_failed;
    doc["checksum_errors"] = bad_chunks;
    fmt::print("{}\n", json_text(doc));
  } else {
    fmt::print("{} ({}{})\n", shown_path(path), image->format(),
               o.card.offset ? fmt::format(", the card from sector {} on", o.card.offset) : "");
    if (o.used)
      fmt::print("  used sectors: {} in {} runs ({} bytes)\n", total_sectors, runs.size(), done);
    else
      fmt::print("  whole image: {} bytes\n", done);
    fmt::print("  sha256  {}\n  md5     {}\n  sha1    {}\n", d.sha256, d.md5, d.sha1);
  }
  // Both failures are raised after the report, so the digests are still shown. A failed read is
  // tested first and hides any checksum count.
  if (read_failed)
    throw ToolError(kExitFailure, fmt::format("reading the image failed after {} bytes: the hashes "
                                              "cover only what was read",
                                              done));
  if (bad_chunks)
    throw ToolError(kExitFailure, fmt::format("{} parts of the image failed its own checksums", bad_chunks));
  return kExitOk;
}

Runner setup(CLI::App& app) {
  // The runner holds a share of the options, because they are filled by parsing and read only
  // after this function has returned.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "hash", "Hash the card's image (whole or only the sectors in use)",
      "Computes SHA-256, MD5 and SHA-1 of the card's image in one sequential pass: the\n"
      "whole image (from --offset on), or with --used only the sectors the layout's\n"
      "areas and the recordings on the card occupy, in ascending order (--json lists\n"
      "those runs). Reads E01 sets and split raw images as the media they hold.\n"
      "Examples:\n"
      "  kovcard hash card.img\n"
      "  kovcard hash card.E01 --used --json\n");
  add_card_options(sub, o->card);
  sub->add_flag("--used", o->used, "only the sectors the layout and the recordings occupy");
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(75, kovcard::setup)
