// Throughput of the recovery's pass over a ring partition against one plain
// sequential read of the same bytes, in the same run and through the same
// kind of reads (pread of 4 MiB, as KOV_Read does them). The figure that
// counts is `ratio`: plain read time over scan time; 1.0 means the scan costs
// nothing beyond its reads.
//
// The partition is a simulator card's ring filled with blocks of zero
// payloads (KOV_BENCH_RING_MIB, default 1024 MiB), in a temporary folder
// (KOV_BENCH_DIR, default /tmp). The file's pages are read once before
// measuring, so both passes run from the page cache: the case in which the
// scan's own work shows most.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "records/layout.h"
#include "recovery/block_scan.h"
#include "sim/card_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRequestSectors = 8192;  // 4 MiB
constexpr uint32_t kRingStart = 550000;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

struct Card {
  std::string dir, path;
  kov::recovery::RingBounds bounds;
  uint64_t blocks = 0;
  int fd = -1;

  Card() {
    const uint64_t mib = env_number("KOV_BENCH_RING_MIB", 1024);
    const char* base = std::getenv("KOV_BENCH_DIR");
    dir = std::string(base && *base ? base : "/tmp") + "/kov_bench_recovery_" +
          std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    path = dir + "/card.img";
    kovsim::CardOptions o;
    const uint32_t ring_sectors = static_cast<uint32_t>(mib * 2048);
    o.ring_start = {kRingStart, kRingStart + ring_sectors, kRingStart + ring_sectors + 1000,
                    kRingStart + ring_sectors + 2000};
    o.ring_end = {kRingStart + ring_sectors - 1, kRingStart + ring_sectors + 999,
                  kRingStart + ring_sectors + 1999, kRingStart + ring_sectors + 2999};
    kovsim::CardImage card(path, o);
    // Blocks of 12 packets of 40 KB, about 470 KiB each, as a camera at a
    // few Mbit/s writes them; files of 8 blocks until the ring is full.
    kovsim::FileRecipe f;
    f.blocks = 8;
    f.packets_per_block = 12;
    f.payload_bytes = 40000;
    f.zero_payload = true;
    while (!card.ring_wrapped(0)) {
      card.record(0, f);
      blocks += f.blocks;
    }
    bounds = {o.ring_start[0], o.ring_end[0]};
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Card() {
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(dir);
  }
};

Card& card() {
  static Card c;
  return c;
}

uint32_t pread_sectors(void* ctx, uint64_t sector, void* buffer, uint32_t count) {
  const int fd = *static_cast<int*>(ctx);
  const uint64_t want = uint64_t{count} * kov::layout::kSectorBytes;
  uint64_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + done, want - done,
                        static_cast<off_t>(sector * kov::layout::kSectorBytes + done));
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<uint32_t>(done);
}

// dd over the partition: 4 MiB reads into one buffer, nothing else.
uint64_t plain_read(Card& c, uint8_t* buffer) {
  uint64_t sectors = 0;
  for (uint64_t s = c.bounds.start; s <= c.bounds.end; s += kRequestSectors) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kRequestSectors, c.bounds.end + 1 - s));
    sectors += pread_sectors(&c.fd, s, buffer, n) / kov::layout::kSectorBytes;
  }
  return sectors;
}

uint64_t scan(Card& c) {
  kov::SectorSource r;
  r.context = &c.fd;
  r.read = pread_sectors;
  kov::recovery::ScanOptions opt;
  opt.request_sectors = kRequestSectors;
  auto result = kov::recovery::scan_blocks(r, c.bounds, opt);
  benchmark::DoNotOptimize(result.blocks.size());
  if (result.blocks.size() < c.blocks / 2) std::abort();  // the ring wrapped once: most survive
  return result.sectors_read;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void BM_PlainSequentialRead(benchmark::State& state) {
  Card& c = card();
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kRequestSectors * kov::layout::kSectorBytes]);
  plain_read(c, buf.get());
  uint64_t bytes = 0;
  for (auto _ : state) bytes += plain_read(c, buf.get()) * kov::layout::kSectorBytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RecoveryScan(benchmark::State& state) {
  Card& c = card();
  scan(c);
  uint64_t bytes = 0;
  for (auto _ : state) bytes += scan(c) * kov::layout::kSectorBytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Both passes alternately in one run; ratio = plain read time / scan time.
void BM_ScanAgainstPlainRead(benchmark::State& state) {
  Card& c = card();
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kRequestSectors * kov::layout::kSectorBytes]);
  plain_read(c, buf.get());
  scan(c);
  double t_read = 0, t_scan = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bytes += plain_read(c, buf.get()) * kov::layout::kSectorBytes;
    t_read += seconds_since(t0);
    auto t1 = Clock::now();
    scan(c);
    t_scan += seconds_since(t1);
  }
  state.counters["ratio"] = t_scan > 0 ? t_read / t_scan : 0;
  state.counters["read_MiB/s"] = bytes / t_read / 1048576.0;
  state.counters["scan_MiB/s"] = bytes / t_scan / 1048576.0;
  state.counters["blocks"] = static_cast<double>(c.blocks);
}

BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecoveryScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanAgainstPlainRead)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
