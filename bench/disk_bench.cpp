// Playback through the real POSIX backend over a card image on disk, next to
// one sequential read of the same bytes (the sectors the file's blocks
// occupy, 1 MiB a request, as dd would read them), in the same run.
//   playback_disk/<plan>/<cache>  plays the first file to its end (status 2)
//   dd_disk/<cache>               reads the file's blocks front to back
// cache "warm": the image stays in the page cache; "cold": the image's pages
// are dropped before every run, so both read from the disk itself.
// Both report bytes_per_second; playback's bytes are its payload bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "bench/bench_cards.h"
#include "card/run_reader.h"

namespace {

using kov::ReadPlan;

void drop_cache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

struct Session {
  KOV_HANDLE h = nullptr;
};

Session& session() {
  static Session s = [] {
    Session s;
    const kovbench::BenchCard& card = kovbench::playback_card(true);
    kov_map_drive(1, card.path.c_str());
    s.h = KOV_Create();
    uint8_t drive = 0;
    uint8_t version[KOV_VERSION_RECORD_BYTES];
    KOV_Check_Kov_Device(s.h, &drive, version);
    if (drive != 1) {
      std::fprintf(stderr, "the playback card was not found (drive %u)\n", drive);
      std::exit(1);
    }
    KOV_Get_File_Cnt(s.h, 0);
    KOV_PB_Init(s.h);
    return s;
  }();
  return s;
}

void playback_disk(benchmark::State& st, ReadPlan plan, bool cold) {
  Session& s = session();
  const kovbench::BenchCard& card = kovbench::playback_card(true);
  const kovbench::PlayedFile& f = card.files[0];
  static std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
  uint64_t delivered = 0;
  int status = 0;
  for (auto _ : st) {
    if (cold) drop_cache(card.path);
    kov::set_read_plan(plan);
    delivered = 0;
    const auto t0 = std::chrono::steady_clock::now();
    KOV_PB_Start(s.h, 0, 0, f.start_sector);
    for (int i = 0; i < 20000; ++i) {
      uint8_t ch, kind, sub;
      uint32_t size = 0, stamp;
      status = KOV_Read_Frame(s.h, &ch, &kind, &sub, &size, payload.data(), &stamp);
      if (status == 2 || status == 4) break;
      if (status == 0) delivered += size;
    }
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  kov::set_read_plan(ReadPlan::kRuns);
  if (status != 2 || delivered != f.payload_bytes) {
    st.SkipWithError("playback did not deliver the whole file");
    return;
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * delivered));
  st.counters["payload_bytes"] = static_cast<double>(delivered);
}

void dd_disk(benchmark::State& st, bool cold) {
  const kovbench::BenchCard& card = kovbench::playback_card(true);
  const kovbench::PlayedFile& f = card.files[0];
  std::vector<uint8_t> buf(1u << 20);
  for (auto _ : st) {
    if (cold) drop_cache(card.path);
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = open(card.path.c_str(), O_RDONLY);
    uint64_t pos = uint64_t{f.start_sector} * 512, left = f.span_bytes;
    while (fd >= 0 && left > 0) {
      const size_t n = left < buf.size() ? left : buf.size();
      const ssize_t got = pread(fd, buf.data(), n, static_cast<off_t>(pos));
      if (got <= 0) break;
      pos += got;
      left -= got;
    }
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(buf.data());
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * f.span_bytes));
  st.counters["span_bytes"] = static_cast<double>(f.span_bytes);
}

void register_all() {
  for (bool cold : {false, true}) {
    const char* cache = cold ? "cold" : "warm";
    const int iterations = cold ? 3 : 10;
    for (ReadPlan plan : {ReadPlan::kLiteral, ReadPlan::kRuns}) {
      const std::string name = std::string("playback_disk/") +
                               (plan == ReadPlan::kLiteral ? "literal" : "runs") + "/" + cache;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [=](benchmark::State& st) { playback_disk(st, plan, cold); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(iterations);
    }
    benchmark::RegisterBenchmark((std::string("dd_disk/") + cache).c_str(),
                                 [=](benchmark::State& st) { dd_disk(st, cold); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the mapped image is a drive; nothing here may reach a real disk.
  setenv("KOV_DRIVE_GUARD", "1", 1);
  kovbench::take_model_flags(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
