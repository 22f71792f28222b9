/*
 * Writes card images with the simulator and describes each in a BenchCard, whose figures a
 * benchmark can check its results against. An image is built inside a function-local static the
 * first time its card is asked for, and later calls return the same description. The simulator
 * object lives only while the image is written; what stays is the file at `path`, in the folder
 * card_dir() picks. The program's run starts in run_benchmarks, which settles the reader model
 * before any benchmark is registered.
 */
#include "bench/bench_cards.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "sim/card_sim.h"
#include "records/layout.h"

namespace kovbench {
namespace {

// A 32 GB card: 62,521,344 sectors; the E ring takes most of it.
kovsim::CardOptions card_32gb() {
  kovsim::CardOptions o;
  o.image_sectors = 62521344;
  // Ends are inclusive and each ring starts right after the one before: 550000 to 45549999 is
  // 45,000,000 sectors. The last end stays below image_sectors.
  o.ring_start = {550000, 45550000, 51550000, 57550000};
  o.ring_end = {45549999, 51549999, 57549999, 62499999};
  return o;
}

kovsim::FileRecipe big_blocks(uint32_t blocks, bool open) {
  kovsim::FileRecipe s;
  s.blocks = blocks;
  s.packets_per_block = 3;
  s.payload_bytes = 700000;  // two chunks a block, 4102 sectors
  s.zero_payload = true;
  s.open = open;
  return s;
}

kovsim::FileRecipe small_blocks(uint32_t blocks) {
  kovsim::FileRecipe s;
  s.blocks = blocks;
  return s;
}

// Deletes the image folder at program exit, but only when `remove` says the folder is our own. The
// error_code form keeps a failed removal from throwing out of the destructor.
struct Cleanup {
  std::string dir;
  bool remove = false;
  ~Cleanup() {
    if (remove && !dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
};

Cleanup& cleanup() {
  static Cleanup c;
  return c;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

Model& model() {
  static Model m;
  return m;
}

// Compacts argv in place: `out` is the next slot to keep and never passes `i`, so no unread
// argument is overwritten. The numbers 13 and 17 are the lengths of the flag prefixes, so atof
// starts at the value. A repeated flag takes its last value.
void take_model_flags(int* argc, char** argv) {
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--latency_ms=", 13) == 0) {
      model().latency_ms = std::atof(a + 13);
    } else if (std::strncmp(a, "--bandwidth_mb_s=", 17) == 0) {
      model().bandwidth_mb_s = std::atof(a + 17);
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  // Keeps argv null-terminated at its new, possibly shorter, length.
  argv[out] = nullptr;
  benchmark::AddCustomContext("model_latency_ms", std::to_string(model().latency_ms));
  benchmark::AddCustomContext("model_bandwidth_mb_s", std::to_string(model().bandwidth_mb_s));
}

int run_benchmarks(int argc, char** argv, void (*register_all)()) {
  // The model flags must go first: left in argv, they would be reported as unrecognized and end
  // the run with 1.
  take_model_flags(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

const std::string& card_dir() {
  static const std::string dir = [] {
    Cleanup& c = cleanup();
    // An empty KOV_BENCH_DIR counts as unset. A folder given by the caller is kept at exit; the
    // one named after the process id is removed, and the id keeps concurrent runs apart.
    if (const char* d = std::getenv("KOV_BENCH_DIR"); d && *d) {
      c.dir = d;
    } else {
      c.dir = "/tmp/kov-bench-" + std::to_string(getpid());
      c.remove = true;
    }
    std::filesystem::create_directories(c.dir);
    return c.dir;
  }();
  return dir;
}

const BenchCard& fresh_card() {
  static const BenchCard card = [] {
    BenchCard b;
    b.path = card_dir() + "/fresh32.img";
    kovsim::CardImage c(b.path, card_32gb());
    c.flush();
    return b;
  }();
  return card;
}

const BenchCard& busy_card() {
  static const BenchCard card = [] {
    const auto t0 = std::chrono::steady_clock::now();
    BenchCard b;
    b.path = card_dir() + "/busy32.img";
    kovsim::CardImage c(b.path, card_32gb());
    // 1499 files of 8 blocks at 4102 sectors come to 49,191,184 sectors, more than the ring's
    // 45,000,000, so the oldest files are overwritten. The open file is recorded last, as the
    // newest in the ring.
    c.record_many(kovsim::kE, 1499, big_blocks(8, false));
    b.open_e_start = c.record(kovsim::kE, big_blocks(20, true)).start_sector;
    c.record_many(kovsim::kR, 200, small_blocks(3));
    c.record_many(kovsim::kP, 100, small_blocks(3));
    c.record_many(kovsim::kM, 30, small_blocks(3));
    c.flush();
    const auto surviving = c.surviving_files(kovsim::kE);
    b.oldest_e = surviving.front()->name;
    std::fprintf(stderr, "busy card: E wrapped %d, %zu of 1500 E files survive (%.1f s to write)\n",
                 c.ring_wrapped(kovsim::kE), surviving.size(), since(t0));
    return b;
  }();
  return card;
}

const BenchCard& busy_varied_card() {
  static const BenchCard card = [] {
    const auto t0 = std::chrono::steady_clock::now();
    BenchCard b;
    b.path = card_dir() + "/busy_varied32.img";
    kovsim::CardOptions o = card_32gb();
    // Shrinks the E ring to 8,000,000 sectors, 550000 to 8549999, so that far less data makes it
    // wrap.
    o.ring_end[kovsim::kE] = o.ring_start[kovsim::kE] + 8000000 - 1;
    kovsim::CardImage c(b.path, o);
    uint32_t n = 0;
    // `n` numbers the recordings across all types, so each gets its own payload sizes.
    auto recipe = [&n](uint32_t blocks, bool open) {
      kovsim::FileRecipe s;
      s.blocks = blocks;
      s.packets_per_block = 10;
      s.block_payload_bytes = varied_block_payloads(n++, blocks);
      s.zero_payload = true;
      s.open = open;
      return s;
    };
    // Read before recipe() advances `n`: 0, 1, 2, 3 give 3, 10, 7, 4 blocks, and ten recordings in
    // a row take each count from 3 to 12 once.
    auto blocks_of = [&n] { return 3 + (n * 7) % 10; };
    while (!c.ring_wrapped(kovsim::kE)) c.record(kovsim::kE, recipe(blocks_of(), false));
    // These 40 and the open one hold the files damaged below. At 12 blocks of 3 MB they would fill
    // about 1.5 GB of a 4.1 GB ring, so none of them is overwritten.
    for (int i = 0; i < 40; ++i) c.record(kovsim::kE, recipe(blocks_of(), false));
    c.record(kovsim::kE, recipe(6, true));
    for (int i = 0; i < 150; ++i) c.record(kovsim::kR, recipe(3, false));
    for (int i = 0; i < 80; ++i) c.record(kovsim::kP, recipe(3, false));
    for (int i = 0; i < 30; ++i) c.record(kovsim::kM, recipe(3, false));
    // Damage: blocks that no walk from a recording's start reaches any more.
    std::set<uint32_t> unreached;
    const auto& e = c.files(kovsim::kE);
    const auto& zeroed = e[e.size() - 20].blocks;
    // Without its header the second block ends the walk, so only the first block stays reachable.
    c.zero_sectors(zeroed[1].sector, 1);
    for (size_t i = 1; i < zeroed.size(); ++i) unreached.insert(zeroed[i].sector);
    const auto& skipped = e[e.size() - 10].blocks;
    // The first block links straight to the third: just the second is lost.
    c.patch_u32(skipped[0].sector, kov::layout::kBhNextOffset, skipped[2].sector);
    unreached.insert(skipped[1].sector);
    const auto& cut = c.files(kovsim::kR)[40].blocks;
    // Sector 100 lies below the first ring, so the walk ends after the first block.
    c.patch_u32(cut[0].sector, kov::layout::kBhNextOffset, 100);
    for (size_t i = 1; i < cut.size(); ++i) unreached.insert(cut[i].sector);
    c.flush();
    size_t recordings = 0;
    for (uint32_t t : {kovsim::kE, kovsim::kR, kovsim::kP, kovsim::kM}) {
      for (const auto& f : c.files(t)) {
        bool any = false;
        for (const auto& blk : f.blocks) {
          if (blk.overwritten || unreached.count(blk.sector)) continue;
          any = true;
          // A block starting exactly where the last run ends extends it; an unreached or
          // overwritten block leaves a gap and so starts a new run.
          if (!b.occupied.empty() && b.occupied.back().first + b.occupied.back().sectors == blk.sector)
            b.occupied.back().sectors += blk.sectors;
          else
            b.occupied.push_back({blk.sector, blk.sectors});
        }
        recordings += any;
      }
    }
    uint64_t sectors = 0;
    for (const SectorRun& r : b.occupied) sectors += r.sectors;
    std::fprintf(stderr,
                 "busy varied card: E wrapped %d, %zu recordings on %.2f GB in %zu runs (%.1f s to write)\n",
                 c.ring_wrapped(kovsim::kE), recordings, sectors * 512 / 1e9, b.occupied.size(),
                 since(t0));
    return b;
  }();
  return card;
}

std::vector<uint32_t> varied_block_payloads(uint32_t file, uint32_t blocks) {
  // A small generator of our own keeps the sizes the same on every machine.
  uint64_t state = 0x9E3779B97F4A7C15ull * (file + 1);
  // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2^53, so the result
  // stays below 1.
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  };
  constexpr double kSmallest = 100000, kLargest = 3000000;  // bytes of packets a block
  constexpr uint32_t kPackets = 10, kPacketHeader = 20;
  std::vector<uint32_t> out;
  while (out.size() < blocks) {
    // The cast yields 0 to 22, hence scenes of 3 to 25 blocks; the last is cut at `blocks`.
    const uint32_t scene = 3 + static_cast<uint32_t>(next() * 23);
    const double u = next();
    // Squaring favours small sizes: u = 0.5 gives 825,000 bytes, not the midpoint 1,550,000.
    const double base = kSmallest + (kLargest - kSmallest) * u * u;
    for (uint32_t i = 0; i < scene && out.size() < blocks; ++i) {
      double bytes = base * (0.85 + 0.3 * next());
      bytes = bytes < kSmallest ? kSmallest : bytes > kLargest ? kLargest : bytes;
      // The clamp above keeps this from going below zero: 100,000 bytes become 10 packets of 9,980
      // plus 20 for each header.
      out.push_back(static_cast<uint32_t>(bytes / kPackets) - kPacketHeader);
    }
  }
  // Both ends of the range occur in every file.
  out[blocks / 3] = static_cast<uint32_t>(kSmallest / kPackets) - kPacketHeader;
  // For 200 blocks the fixed sizes land at 66 and 133. `blocks` must be at least 1, and at least 2
  // for both to survive.
  out[2 * blocks / 3] = static_cast<uint32_t>(kLargest / kPackets) - kPacketHeader;
  return out;
}

namespace {

// Three E files on a card of its own; `payloads(i)` gives file i's packet
// sizes block by block (empty: 100000 bytes each).
BenchCard three_files(const std::string& name, bool real, const char* what,
                      const std::function<std::vector<uint32_t>(uint32_t)>& payloads) {
  const auto t0 = std::chrono::steady_clock::now();
  BenchCard b;
  b.path = card_dir() + "/" + name + (real ? ".img" : "_zero.img");
  kovsim::CardOptions o;
  o.ring_start = {550000, 2550000, 2850000, 3150000};
  o.ring_end = {2549999, 2849999, 3149999, 3449999};
  o.close_chains = true;
  kovsim::CardImage c(b.path, o);
  for (uint32_t i = 0; i < 3; ++i) {
    kovsim::FileRecipe s;
    s.blocks = 200;
    s.packets_per_block = 10;
    s.payload_bytes = 100000;  // 1,000,200 bytes of packets a block
    s.block_payload_bytes = payloads(i);
    s.zero_payload = !real;
    const kovsim::WrittenFile& f = c.record(kovsim::kE, s);
    PlayedFile p;
    p.name = f.name;
    p.start_sector = f.start_sector;
    p.blocks = static_cast<uint32_t>(f.blocks.size());
    for (const auto& blk : f.blocks) {
      // The disk benchmark reads this many bytes in one go from start_sector, so the sum fits only
      // blocks lying back to back.
      p.span_bytes += uint64_t{blk.sectors} * 512;
      for (const auto& pk : blk.packets) p.payload_bytes += pk.size;
    }
    b.files.push_back(p);
  }
  c.flush();
  std::fprintf(stderr, "%s card%s: 3 files of 200 blocks, %s (%.1f s to write)\n", name.c_str(),
               real ? "" : " (zero payloads)", what, since(t0));
  return b;
}

}  // namespace

const BenchCard& playback_card(bool real_payload) {
  auto make = [](bool real) {
    return three_files("playback", real, "equal blocks of 1 MB",
                       [](uint32_t) { return std::vector<uint32_t>{}; });
  };
  if (real_payload) {
    // Separate statics in separate branches: only the variant asked for is written.
    static const BenchCard real = make(true);
    return real;
  }
  static const BenchCard zero = make(false);
  return zero;
}

const BenchCard& varied_card(bool real_payload) {
  auto make = [](bool real) {
    // The 200 must match the block count three_files sets.
    return three_files("varied", real, "blocks of 0.1 to 3 MB",
                       [](uint32_t i) { return varied_block_payloads(i, 200); });
  };
  if (real_payload) {
    static const BenchCard real = make(true);
    return real;
  }
  static const BenchCard zero = make(false);
  return zero;
}

}  // namespace kovbench
