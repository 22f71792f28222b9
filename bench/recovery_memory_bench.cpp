// Peak memory of the recovery on a ring of 2,000,000 one-sector blocks (a
// 1 GB region of the smallest blocks a card can hold, the worst case for
// memory per byte of card): the scan, the file table copy and the grouping
// into recordings, as kovcard recover --list runs them. The figure that
// counts is `bytes_per_block`: the rise of the peak resident size over the
// run, divided by the blocks found.
//
// The ring's sectors are made as they are read (no image file): each holds
// one block of one 100-byte packet, linked to the next sector, all of one
// recording. KOV_BENCH_BLOCKS changes the count.
#include <benchmark/benchmark.h>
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
constexpr uint32_t kPayload = 100;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Ring {
  uint64_t blocks = 0;
};

uint32_t make_sectors(void* context, uint64_t first, void* buffer, uint32_t count) {
  const Ring& ring = *static_cast<Ring*>(context);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, uint64_t{count} * L::kSectorBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t s = first + i;
    if (s < kRingStart || s >= kRingStart + ring.blocks) continue;
    uint8_t* p = out + uint64_t{i} * L::kSectorBytes;
    kov::BlockHeader h;
    h.magic = L::kBlockMagicBase | 1u;
    h.own_sector = static_cast<uint32_t>(s);
    h.next = s + 1 < kRingStart + ring.blocks ? static_cast<uint32_t>(s + 1) : static_cast<uint32_t>(s);
    h.file_no = 1;
    h.data_size = L::kPacketHeaderBytes + kPayload;
    kov::encode_block_header(h, p);
    kov::PacketHeader k;
    k.code = L::kPacketCode;
    k.kind = 1;
    k.channel = 0;
    k.size = kPayload;
    k.stamp = static_cast<uint32_t>(s);
    kov::encode_packet_header(k, p + L::kBlockHeaderBytes);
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

// Sets the peak back to what is resident now (Linux: clear_refs 5).
void reset_peak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

void BM_RecoveryPeakMemory(benchmark::State& state) {
  Ring ring;
  ring.blocks = env_number("KOV_BENCH_BLOCKS", 2000000);
  kov::SectorSource source;
  source.context = &ring;
  source.read = make_sectors;
  kov::recovery::RingBounds bounds{kRingStart, static_cast<uint32_t>(kRingStart + ring.blocks - 1)};
  uint64_t rise = 0, found = 0;
  for (auto _ : state) {
    reset_peak();
    const uint64_t before = peak_resident_bytes();
    {
      kov::recovery::RingRecovery rec = kov::recovery::recover_ring(source, 0, bounds);
      found = rec.scan.blocks.size();
      if (rec.recordings.size() != 1 || rec.recordings[0].blocks.size() != ring.blocks) std::abort();
      rise = peak_resident_bytes() - before;
    }
  }
  state.counters["blocks"] = static_cast<double>(found);
  state.counters["peak_rise_MiB"] = static_cast<double>(rise) / (1 << 20);
  state.counters["bytes_per_block"] = found ? static_cast<double>(rise) / static_cast<double>(found) : 0;
}

}  // namespace

BENCHMARK(BM_RecoveryPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
