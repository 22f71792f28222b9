// Peak memory of the recovery on rings of 2,000,000 one-sector blocks (a
// 1 GB region of the smallest blocks a card can hold, the worst case for
// memory per byte of card): the scan, the file table copy and the grouping
// into recordings, as kovcard recover --list runs them. The figure that
// counts is `bytes_per_block`: the rise of the peak resident size over the
// run, divided by the blocks found.
//
// The ring's sectors are made as they are read (no image file): each holds
// one block, linked to the next sector. The shapes vary what costs memory
// beside the blocks: one recording; a thousand; one recording whose every
// second link is lost (a million pieces to chain) or every link (two
// million pieces); blocks of four channels
// and kinds; a recording every ten blocks (the cost of a recording itself:
// `bytes_per_recording` is what that shape needs beyond the first one's
// figure per block). KOV_BENCH_BLOCKS changes the count.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "records/block_format.h"
#include "records/layout.h"
#include "recovery/recover.h"

namespace {

namespace L = kov::layout;
constexpr uint32_t kRingStart = 550000;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Shape {
  uint64_t blocks_per_recording = 0;  // 0: one recording
  uint32_t link_lost_every = 0;  // every Nth block's link is lost (it names itself); 0: none
  uint32_t kinds = 1;  // packets of this many channel and kind pairs in each block
};

struct Ring {
  uint64_t blocks = 0;
  Shape shape;
  uint64_t recordings() const {
    const uint64_t per = shape.blocks_per_recording ? shape.blocks_per_recording : blocks;
    return (blocks + per - 1) / per;
  }
};

uint32_t make_sectors(void* context, uint64_t first, void* buffer, uint32_t count) {
  const Ring& ring = *static_cast<Ring*>(context);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, uint64_t{count} * L::kSectorBytes);
  const uint32_t payload = (L::kSectorBytes - L::kBlockHeaderBytes) / ring.shape.kinds - L::kPacketHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t s = first + i;
    if (s < kRingStart || s >= kRingStart + ring.blocks) continue;
    const uint64_t n = s - kRingStart;
    uint8_t* p = out + uint64_t{i} * L::kSectorBytes;
    kov::BlockHeader h;
    h.magic = L::kBlockMagicBase | 1u;
    h.own_sector = static_cast<uint32_t>(s);
    const bool last = s + 1 == kRingStart + ring.blocks;
    const bool lost = ring.shape.link_lost_every && n % ring.shape.link_lost_every == ring.shape.link_lost_every - 1;
    h.next = last || lost ? static_cast<uint32_t>(s) : static_cast<uint32_t>(s + 1);
    h.file_no = ring.shape.blocks_per_recording
                    ? static_cast<uint32_t>(1 + n / ring.shape.blocks_per_recording)
                    : 1u;
    h.data_size = ring.shape.kinds * (L::kPacketHeaderBytes + payload);
    kov::encode_block_header(h, p);
    for (uint32_t k = 0; k < ring.shape.kinds; ++k) {
      kov::PacketHeader pk;
      pk.code = L::kPacketCode;
      pk.kind = static_cast<uint8_t>(1 + k / 2);
      pk.channel = static_cast<uint8_t>(k % 2);
      pk.size = payload;
      pk.stamp = static_cast<uint32_t>(s);
      kov::encode_packet_header(pk, p + L::kBlockHeaderBytes + k * (L::kPacketHeaderBytes + payload));
    }
  }
  return count * L::kSectorBytes;
}

// The process's peak resident size (VmHWM), in bytes.
uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// Sets the peak back to what is resident now (Linux: clear_refs 5), after
// the memory of an earlier run went back to the system.
void reset_peak() {
  malloc_trim(0);
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// bytes_per_block of the first shape, for the cost of a recording.
double g_one_recording_bytes_per_block = 0;

void run_shape(benchmark::State& state, const Shape& shape) {
  Ring ring;
  ring.blocks = env_number("KOV_BENCH_BLOCKS", 2000000);
  ring.shape = shape;
  kov::SectorSource source;
  source.context = &ring;
  source.read = make_sectors;
  kov::recovery::RingBounds bounds{kRingStart, static_cast<uint32_t>(kRingStart + ring.blocks - 1)};
  uint64_t rise = 0, found = 0, recordings = 0;
  for (auto _ : state) {
    reset_peak();
    const uint64_t before = peak_resident_bytes();
    {
      kov::recovery::RingRecovery rec = kov::recovery::recover_ring(source, 0, bounds);
      found = rec.scan.blocks.size();
      recordings = rec.recordings.size();
      uint64_t grouped = 0;
      for (const auto& r : rec.recordings) grouped += r.blocks.size();
      if (found != ring.blocks || recordings != ring.recordings() || grouped != ring.blocks)
        std::abort();
      rise = peak_resident_bytes() - before;
    }
  }
  const double per_block = found ? static_cast<double>(rise) / static_cast<double>(found) : 0;
  state.counters["blocks"] = static_cast<double>(found);
  state.counters["recordings"] = static_cast<double>(recordings);
  state.counters["peak_rise_MiB"] = static_cast<double>(rise) / (1 << 20);
  state.counters["bytes_per_block"] = per_block;
  if (shape.blocks_per_recording == 0 && shape.kinds == 1 && !shape.link_lost_every)
    g_one_recording_bytes_per_block = per_block;
  if (shape.blocks_per_recording && shape.blocks_per_recording <= 10 && g_one_recording_bytes_per_block)
    state.counters["bytes_per_recording"] =
        (static_cast<double>(rise) - g_one_recording_bytes_per_block * static_cast<double>(found)) /
        static_cast<double>(recordings);
}

void BM_RecoveryPeakMemory(benchmark::State& state) { run_shape(state, {}); }
void BM_RecoveryPeakMemory_1000Recordings(benchmark::State& state) {
  run_shape(state, {.blocks_per_recording = env_number("KOV_BENCH_BLOCKS", 2000000) / 1000});
}
void BM_RecoveryPeakMemory_EverySecondLinkLost(benchmark::State& state) {
  run_shape(state, {.link_lost_every = 2});
}
void BM_RecoveryPeakMemory_EveryLinkLost(benchmark::State& state) {
  run_shape(state, {.link_lost_every = 1});
}
void BM_RecoveryPeakMemory_FourKindsABlock(benchmark::State& state) {
  run_shape(state, {.kinds = 4});
}
void BM_RecoveryPeakMemory_RecordingEvery10Blocks(benchmark::State& state) {
  run_shape(state, {.blocks_per_recording = 10});
}

}  // namespace

BENCHMARK(BM_RecoveryPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoveryPeakMemory_1000Recordings)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoveryPeakMemory_EverySecondLinkLost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoveryPeakMemory_EveryLinkLost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoveryPeakMemory_FourKindsABlock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoveryPeakMemory_RecordingEvery10Blocks)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
