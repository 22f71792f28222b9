// The cards the benchmarks run on, written by the camera simulator, and the
// reader model the figures are stated in.
//
// fresh:    a 32 GB card just formatted: signature, table, empty rings.
// busy:     the same card after long use: the E ring (45 million sectors)
//           wrapped after 1500 files of 8 big blocks, the last one still being
//           recorded (20 blocks of two chunks); R, P and M partly used.
// playback: three E files of 200 blocks of about 1 MB (10 packets of
//           100000 bytes), for playback and seeks: blocks of equal size.
// busy varied: see busy_varied_card().
// varied:   three E files of 200 blocks whose size changes as a camera's do
//           when the scene changes, in runs of similar sizes from 0.1 MB to
//           blocks of two chunks (3 MB), the same layout otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kovbench {

// Reader model: every request costs `latency_ms`, every byte 1 / bandwidth.
struct Model {
  double latency_ms = 1.2;
  double bandwidth_mb_s = 40.0;  // MB = 1,000,000 bytes
  double seconds(uint64_t requests, uint64_t bytes) const {
    return requests * latency_ms / 1000.0 + bytes / (bandwidth_mb_s * 1e6);
  }
};
Model& model();

// Takes --latency_ms=X and --bandwidth_mb_s=X out of the command line (the
// rest goes to Google Benchmark) and writes the model into the JSON context.
void take_model_flags(int* argc, char** argv);

// A benchmark program's run: the model flags taken, Google Benchmark set up
// from the rest of the command line, `register_all` called, every benchmark
// asked for run. Returns the program's exit status.
int run_benchmarks(int argc, char** argv, void (*register_all)());

struct PlayedFile {
  std::string name;
  uint32_t start_sector = 0;
  uint64_t span_bytes = 0;     // bytes its blocks occupy on the card, back to back
  uint64_t payload_bytes = 0;  // payload of all its packets
  uint32_t blocks = 0;
};

// A run of sectors on the card: [first, first + sectors).
struct SectorRun {
  uint64_t first = 0;
  uint64_t sectors = 0;
};

struct BenchCard {
  std::string path;
  // The busy varied card: the sectors of every block an export of all its
  // recordings reaches, type by type in the order of the recordings, runs
  // that follow each other merged.
  std::vector<SectorRun> occupied;
  std::string oldest_e;  // name of the oldest surviving E file
  uint32_t open_e_start = 0;  // first block of the E file still being recorded
  std::vector<PlayedFile> files;  // playback card: its three files
};

// Folder the images go to: $KOV_BENCH_DIR, else a folder under /tmp that is
// removed at exit.
const std::string& card_dir();

const BenchCard& fresh_card();
const BenchCard& busy_card();
// busy varied: a 32 GB card after long use with blocks of every size: its
// E ring (8 million sectors) wrapped by recordings of 3 to 12 blocks of 0.1
// to 3 MB, the last one still being recorded; 150 R, 80 P and 30 M
// recordings of 3 such blocks; three recordings damaged (a header zeroed,
// a link past a block, a link out of the ring).
const BenchCard& busy_varied_card();
// real_payload false: all-zero payloads (the same blocks, sparse and cheap,
// for the in-memory device, which only counts).
const BenchCard& playback_card(bool real_payload);
const BenchCard& varied_card(bool real_payload);

// Payload bytes of each packet, block by block, of the varied card's file
// `file` (10 packets a block): scenes of 3 to 25 blocks, each around a size
// of its own, 0.1 MB to 3 MB a block.
std::vector<uint32_t> varied_block_payloads(uint32_t file, uint32_t blocks);

}  // namespace kovbench
