// kovsim: writes a card image as the camera would and prints what it wrote.
//
//   kovsim card.img                       3 closed files of each type
//   kovsim card.img --open-last --wrap    last files still open, E ring wrapped
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

#include "sim/card_sim.h"

namespace {

// Turns the command line into card options, one shared file recipe and a list of type letters,
// then records files into the image type by type and prints the result from the card object's own
// records. Letters become ring indices through type_of, so printing, disabling and recording all
// agree on one numbering. Parsing finishes before the image is touched, so options may come in any
// order. Exit status is 0 for success or help, 2 for a usage error and 1 when the image exists or
// an exception is caught.
const char kUsage[] =
    "usage: kovsim IMAGE [options]   (options before or after IMAGE; -- ends them)\n"
    "  --files-per-type N   files recorded into each enabled type (default 3)\n"
    "  --types LETTERS      types that get files, of E R P M (default ERPM)\n"
    "  --disable LETTERS    types whose partition-table enabled byte is 0\n"
    "  --blocks N           blocks per file (default 2)\n"
    "  --packets N          packets per block (default 6)\n"
    "  --payload N          payload bytes per packet (default 700)\n"
    "  --zero-payload       all-zero payloads (cheap, stays sparse)\n"
    "  --open-last          the last file of each type is still being recorded\n"
    "  --wrap               small rings (400 sectors) recorded past their end\n"
    "  --no-magic           partition table without its magic\n"
    "  --no-signature       no signature sector\n"
    "  --unformatted        no empty first block at the ring starts\n"
    "  --close-chains       the newest block of each type links to itself\n"
    "  --index-every N      index record every N blocks (default: each file's first)\n"
    "  --quiet              print nothing\n"
    "  --force              overwrite IMAGE if it exists\n"
    "  --help               this text\n";

// Files of each type whose record is kept for printing; older ones are
// counted only, so that a long run stays in bounded memory.
constexpr uint32_t kKeptFiles = 1000;

// A letter's position is its index into the ring and enabled arrays: E is 0, M is 3.
const char kLetters[] = "ERPM";

// Gives -1 for an unknown letter. strchr also matches the terminating NUL, so without the test of
// c a zero character would come back as type 4, past the arrays.
int type_of(char c) {
  const char* p = std::strchr(kLetters, c);
  return c && p ? static_cast<int>(p - kLetters) : -1;
}

// Decimal only. Leaves *out unchanged on failure, so a default survives a rejected value.
bool parse_count(const char* text, uint32_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // Refuses empty text, trailing characters ("12x" stops at the x) and values that don't fit 32
  // bits.
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

void print_card(const kovsim::CardImage& card) {
  const kovsim::CardOptions& o = card.options();
  std::printf("image %s\n", card.path().c_str());
  std::printf("signature %s, partition table %s\n", o.signature ? "written" : "none",
              !o.write_partition_table ? "none" : o.partition_magic ? "with magic" : "without magic");
  for (uint32_t t = 0; t < 4; ++t) {
    std::printf("type %c: ring %u..%u, enabled %u, %llu files, %s\n", kLetters[t], o.ring_start[t],
                o.ring_end[t], o.enabled[t], static_cast<unsigned long long>(card.files_recorded(t)),
                card.ring_wrapped(t) ? "wrapped" : "not wrapped");
    // With 2500 files recorded and 1000 kept, this is 1500.
    const uint64_t forgotten = card.files_recorded(t) - card.files(t).size();
    if (forgotten) std::printf("  ... %llu older files\n", static_cast<unsigned long long>(forgotten));
    for (const kovsim::WrittenFile& f : card.files(t)) {
      // One overwritten block is enough to mark the whole file.
      bool lost = false;
      for (const auto& b : f.blocks) lost = lost || b.overwritten;
      std::printf("  file %u slot %u %s start %u blocks %zu frames %u/%u bytes %u/%u%s%s\n",
                  f.file_no, f.slot, f.name.c_str(), f.start_sector, f.blocks.size(), f.frames[0],
                  f.frames[1], f.bytes[0], f.bytes[1], f.open ? " open" : "",
                  lost ? " overwritten" : "");
    }
    if (const kovsim::WrittenBlock* b = card.newest_block(t))
      std::printf("  newest block %u (file %u, next %u)\n", b->sector, b->file_no, b->next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kovsim::CardOptions options;
  options.replace_existing = false;
  options.keep_files = kKeptFiles;
  kovsim::FileRecipe recipe;
  uint32_t files_per_type = 3;
  std::string types = kLetters;
  std::string image;
  bool open_last = false, wrap = false, quiet = false, options_done = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Only a look ahead; null when the option is the last argument.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Steps past the value only when it parsed.
    auto count = [&](uint32_t* out) {
      if (!value || !parse_count(value, out)) return false;
      ++i;
      return true;
    };
    bool ok = true;
    // After -- even a name starting with a dash is taken as the image.
    if (options_done || a.empty() || a[0] != '-') {
      ok = image.empty();
      if (ok) image = a;
    } else if (a == "--") options_done = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    else if (a == "--files-per-type") ok = count(&files_per_type);
    else if (a == "--blocks") ok = count(&recipe.blocks) && recipe.blocks > 0;
    else if (a == "--packets") ok = count(&recipe.packets_per_block);
    else if (a == "--payload") ok = count(&recipe.payload_bytes);
    else if (a == "--index-every") ok = count(&options.index_every);
    else if (a == "--zero-payload") recipe.zero_payload = true;
    else if (a == "--open-last") open_last = true;
    else if (a == "--wrap") wrap = true;
    else if (a == "--no-magic") options.partition_magic = false;
    else if (a == "--no-signature") options.signature = false;
    else if (a == "--unformatted") options.formatted = false;
    else if (a == "--close-chains") options.close_chains = true;
    else if (a == "--quiet") quiet = true;
    else if (a == "--force") options.replace_existing = true;
    else if (a == "--types" || a == "--disable") {
      // A missing value clears ok, which keeps the loop below from dereferencing null.
      ok = value != nullptr;
      // Every letter is checked before any is used, because type_of's -1 must not index enabled.
      for (const char* c = value; ok && *c; ++c) ok = type_of(*c) >= 0;
      if (ok && a == "--types") types = value;
      if (ok && a == "--disable")
        for (const char* c = value; *c; ++c) options.enabled[type_of(*c)] = 0;
      ++i;
    } else ok = false;
    if (!ok) {
      std::fprintf(stderr, "kovsim: %s %s\n%s", a[0] == '-' && !options_done ? "bad option" : "a second image:",
                   a.c_str(), kUsage);
      return 2;
    }
  }
  if (image.empty()) {
    std::fprintf(stderr, "kovsim: no image named\n%s", kUsage);
    return 2;
  }
  // Has to come before the CardImage is constructed on this path.
  if (!options.replace_existing && ::access(image.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "kovsim: %s exists; give --force to overwrite it\n", image.c_str());
    return 1;
  }
  if (wrap)
    for (uint32_t t = 0; t < 4; ++t) {
      // Each ring is 400 sectors, both ends included: E gets 550000..550399, M 553000..553399. The
      // step of 1000 keeps the rings apart.
      options.ring_start[t] = 550000 + 1000 * t;
      options.ring_end[t] = options.ring_start[t] + 399;
    }

  try {
    kovsim::CardImage card(image, options);
    // A repeated letter records again: "EE" with the default count gives six E files.
    for (char c : types) {
      uint32_t t = static_cast<uint32_t>(type_of(c));
      // A disabled type gets no files even when --types names it.
      if (!options.enabled[t]) continue;
      // With --wrap a count of 0 still records, since the ring has to wrap.
      if (files_per_type == 0 && !wrap) continue;
      // With --wrap, recording goes on until the ring has wrapped; the last
      // file may then be left open.
      for (uint32_t n = 1; n < files_per_type || (wrap && !card.ring_wrapped(t)); ++n)
        card.record(t, recipe);
      // The loop counts from 1 to leave room for this file: a count of 3 gives two there and one
      // here. The copy keeps the open flag out of the recipe the next type uses.
      kovsim::FileRecipe last = recipe;
      last.open = open_last;
      card.record(t, last);
    }
    // Runs before the printout and also under --quiet; an exception here means status 1 and no
    // listing.
    card.flush();
    if (!quiet) print_card(card);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kovsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
