// kovcard verify: checks an E01 image set against the hashes its
// acquisition stored in it (MD5, and SHA-1 where present), reading the media
// once, and says which it checked and whether each matched.
#include <fmt/core.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kovcard/command.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/image_source.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"

namespace kovcard {
namespace {

struct Options {
  std::string image;
  bool json = false;
};

// One hash from the image beside the one worked out here. computed stays empty until the media has
// been read to the end.
struct StoredHash {
  std::string name, stored, computed;
};

// Reads the media in order, compares the digests with the stored ones, and prints the full result
// before it reports a failure.
int run(const Options& o) {
  if (!is_e01_image(o.image))
    throw ToolError(kExitUsage, fmt::format("{} is not an E01 image: only E01 images store hashes "
                                            "to verify (kovcard hash computes them)",
                                            o.image));
  std::unique_ptr<ImageSource> image = open_image(o.image, 0);

  std::vector<StoredHash> hashes;
  for (const auto& [name, value] : image->stored_hashes()) hashes.push_back({name, value, {}});
  // With an empty list the comparison loop would find no mismatch and the image would pass with
  // nothing checked, so this case is an error.
  if (hashes.empty())
    throw ToolError(kExitFailure, fmt::format("{} stores no hash to verify", o.image));

  // One sequential pass over the media.
  MultiHash hash(/*with_sha1=*/true);
  // 8192 sectors of 512 bytes make 4194304 bytes, so a request's byte count fits the 32-bit got
  // below.
  constexpr uint32_t kRequestSectors = 8192;  // 4 MiB
  std::vector<uint8_t> buffer(uint64_t{kRequestSectors} * 512);
  const uint64_t total = image->size_sectors();
  Progress bar("verifying", image->size_bytes());
  bool read_failed = false;
  for (uint64_t s = 0; s < total; s += kRequestSectors) {
    // The last request is cut to what is left: 20000 sectors are read as 8192, 8192 and 3616.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRequestSectors, total - s));
    const uint32_t got = image->read(s, buffer.data(), n);
    // The media may end inside its last sector. With 1000 bytes in 2 sectors the request covers
    // 1024 bytes but 1000 are expected, so a read of 1000 is not taken for a failure.
    const uint64_t want = std::min<uint64_t>(uint64_t{n} * 512, image->size_bytes() - s * 512);
    // read() returns bytes, not sectors. After a short read the pass goes on with the next
    // request, and just the bytes that arrived are hashed; the flag keeps such a run from being
    // verified.
    if (got < want) read_failed = true;
    hash.update(buffer.data(), got);
    bar.update(s * 512 + got);
  }
  bar.finish();
  const Digests d = hash.finish();
  // Asked for after the loop, when the whole media has been requested.
  const uint64_t bad_chunks = image->checksum_errors();
  // Matching hashes alone are not enough: a short read or a failed chunk checksum already settles
  // the result as not verified.
  bool all = !read_failed && bad_chunks == 0;
  for (StoredHash& sh : hashes) {
    // Any name other than MD5 is compared with the SHA-1. The comparison is of text, so both sides
    // must be written in the same form, letter case included.
    sh.computed = sh.name == "MD5" ? d.md5 : d.sha1;
    all = all && sh.computed == sh.stored;
  }

  if (o.json) {
    nlohmann::json doc;
    doc["image"] = o.image;
    doc["segments"] = image->files();
    doc["media_bytes"] = image->media_bytes();
    doc["read_failed"] = read_failed;
    doc["checksum_errors"] = bad_chunks;
    doc["hashes"] = nlohmann::json::array();
    for (const StoredHash& sh : hashes)
      doc["hashes"].push_back({{"algorithm", sh.name},
                               {"stored", sh.stored},
                               {"computed", sh.computed},
                               {"match", sh.stored == sh.computed}});
    // Given for information: the SHA-256 takes no part in the verdict.
    doc["sha256"] = d.sha256;
    doc["verified"] = all;
    fmt::print("{}\n", json_text(doc));
  } else {
    fmt::print("{}: E01 image, {} segment file(s), {} bytes of media\n", o.image,
               image->files().size(), image->media_bytes());
    for (const StoredHash& sh : hashes)
      fmt::print("  {:<5} stored {}  computed {}  {}\n", sh.name, sh.stored, sh.computed,
                 sh.stored == sh.computed ? "match" : "MISMATCH");
    fmt::print("  SHA256 computed {}\n", d.sha256);
    if (read_failed) fmt::print("  part of the media could not be read\n");
    if (bad_chunks)
      fmt::print("  {} part(s) of the media failed the image's own checksums\n", bad_chunks);
  }
  // Thrown after the output above, so a failed check still shows which hash differed, in JSON as
  // well as in text.
  if (!all) throw ToolError(kExitFailure, fmt::format("verification failed: {}", o.image));
  // Left out with --json, so that standard output holds the one document and nothing after it.
  if (!o.json) fmt::print("verified: {}\n", o.image);
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub =
      add_command(app, "verify", "Check an E01 image against the hashes it stores",
                  "Reads the image's media once and compares its MD5 (and SHA-1 where the\n"
                  "acquisition stored one) with the stored values; exits 1 on any "
                  "mismatch.\n"
                  "Examples:\n"
                  "  kovcard verify card.E01\n");
  sub->add_option("IMAGE", o->image, "the first file of the E01 set (card.E01)")->required();
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(95, kovcard::setup)
