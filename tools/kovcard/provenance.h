// Provenance of what export and recover hand on: the hash of every output,
// computed from the bytes as they are written; where on the image each
// native stream's bytes came from; and the run's manifest beside the
// outputs, as JSON (manifest.json) and as Digital Forensics XML
// (manifest.dfxml, written with libxml2's writer).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/output_folder.h"

namespace kovcard {

// Bytes on the image: `offset` from the image's (or the E01 media's) first
// byte, `--offset` included.
// `file_offset` is where they stand in the output file: a packet record
// file keeps a header in front of each payload, so its runs do not follow
// on in the file.
struct ByteRun {
  uint64_t file_offset = 0, offset = 0, length = 0;
};
// Appends a run, joined to the last one when it follows on directly both on
// the image and in the file.
void add_run(std::vector<ByteRun>& runs, uint64_t file_offset, uint64_t offset, uint64_t length);
// The image byte where a packet's payload starts: `image_offset_bytes`
// (where the card starts in the image), its block's first sector, the
// block's header, and the packet's header found `packet_offset` bytes past
// the block header.
uint64_t payload_image_offset(uint64_t image_offset_bytes, uint32_t block_sector,
                              uint32_t packet_offset);
// Per (channel, kind): the runs of every payload byte, in stream order.
using StreamRuns = std::map<std::pair<uint8_t, uint8_t>, std::vector<ByteRun>>;

// Hashes every output a folder makes while it is written.
class OutputHashes : public OutputWatcher {
 public:
  ByteObserver* output_started(const std::string& name) override;
  // The digests of the output placed as `name`; null when it was not placed
  // or not every byte of it passed by.
  const Digests* digests(const std::string& name) const;

 private:
  struct Entry : ByteObserver {
    MultiHash hash;
    std::string placed_as;
    bool whole = true;
    Digests digests;
    void observe(const uint8_t* data, size_t size) override { hash.update(data, size); }
    void placed(const std::string& name) override;
    void bypassed() override { whole = false; }
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

struct ManifestOutput {
  std::string file;          // name in the output folder
  bool converted = false;    // a converted copy (MP4) rather than a native stream
  bool records = false;      // a packet record file: its runs are the payloads only
  std::vector<std::string> derived_from;  // converted: the native stream of each track
  const Digests* digests = nullptr;
  std::string recording;  // the card's name (raw bytes)
  uint32_t type = 0;
  uint32_t start_sector = 0;
  std::vector<uint8_t> channels;  // one for a native stream; an MP4's tracks
  uint8_t kind = 0;
  uint64_t bytes = 0;
  uint32_t packets = 0;
  nlohmann::json verdict;
  std::vector<ByteRun> runs;  // native streams
  // Not a recording's stream but a document of the run ("timeline"): only
  // its file, size and hashes are listed.
  std::string role;
  nlohmann::json recorded;  // when the recording began, by its name (null: not known)
  // A converted copy made without its native stream written: that stream's
  // identity and hashes, as export would write it ({"channel", "kind",
  // "bytes", "sha256", "md5"} per stream; null: not given).
  nlohmann::json native_streams;
};

struct Manifest {
  std::string started_utc, finished_utc;
  nlohmann::json settings = nlohmann::json::object();  // clock offset, time zone, ...
  std::vector<ManifestOutput> outputs;
};

// {"name", "version"} of this tool.
nlohmann::json tool_identity();
// "2026-12-24T17:01:19Z".
std::string utc_now();
// The command line kovcard was started with (set by main).
void set_command_line(int argc, char** argv);
const std::vector<std::string>& command_line();

// What the session read: the image (path, format, segment files, sizes,
// offset, stored hashes), the card's signature stamps and its layout.
nlohmann::json image_identity(const CardSession& s);
nlohmann::json card_identity(const CardSession& s);

// Free names for this run's manifest in `folder` ("manifest" unless one
// stands there already).
std::string manifest_stem(const OutputFolder& folder);
// Writes <stem>.json and <stem>.dfxml into `folder`.
void write_manifest(OutputFolder& folder, const std::string& stem, const CardSession& s,
                    const Manifest& m);

}  // namespace kovcard
