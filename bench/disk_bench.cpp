// Playback through the real POSIX backend over a card image on disk, next to
// one sequential read of the same bytes (the sectors the file's blocks
// occupy, 1 MiB a request, as dd would read them), in the same run.
//   playback_disk/<card>/<plan>/<cache>  each iteration reads the first
//       file's blocks front to back as dd would, reads them once more into
//       one buffer and copies each piece once more (the least a reader that
//       hands out copies can do), then plays the file to its end (status
//       2); the time is playback's, and the counters give the payload rate,
//       dd's rate and dd's time over playback's (vs_dd), and playback's
//       payload rate over the read-and-copy's rate (vs_pread_copy), as
//       medians over the iterations.
// card "playback": blocks of equal size; "varied": blocks of 0.1 to 3 MB.
// cache "warm": the image stays in the page cache; "cold": the image's pages
// are dropped before each read, so both read from the disk itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "bench/bench_cards.h"
#include "io/sector_walk.h"
#include "memcard/read_plan.h"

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

// The session on `card`, drive 1; discovery runs again when the card changes.
Session& session(const kovbench::BenchCard& card) {
  static Session s;
  static std::string on;
  if (on != card.path) {
    if (s.h) {
      // The card goes away: the next check forgets it, the one after finds the new one.
      uint8_t drive = 0, version[KOV_VERSION_RECORD_BYTES];
      kov_map_drive(1, nullptr);
      KOV_Check_Kov_Device(s.h, &drive, version);
      KOV_PB_DeInit(s.h);
      KOV_Delete(s.h);
    }
    on = card.path;
    kov_map_drive(1, card.path.c_str());
    s.h = KOV_Create();
    uint8_t drive = 0;
    uint8_t version[KOV_VERSION_RECORD_BYTES];
    KOV_Check_Kov_Device(s.h, &drive, version);
    if (drive != 1) {
      std::fprintf(stderr, "the card %s was not found (drive %u)\n", card.path.c_str(), drive);
      std::exit(1);
    }
    KOV_Get_File_Cnt(s.h, 0);
    KOV_PB_Init(s.h);
  }
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Plays the first file from its start to its end; returns the payload bytes
// delivered (0 if the file did not end with status 2).
uint64_t play_file(KOV_HANDLE h, const kovbench::PlayedFile& f) {
  static std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
  uint64_t delivered = 0;
  KOV_PB_Start(h, 0, 0, f.start_sector);
  for (int i = 0; i < 20000; ++i) {
    uint8_t ch, kind, sub;
    uint32_t size = 0, stamp;
    const int status = KOV_Read_Frame(h, &ch, &kind, &sub, &size, payload.data(), &stamp);
    if (status == 2) return delivered;
    if (status == 4) break;
    if (status == 0) delivered += size;
  }
  return 0;
}

// One sequential read of the file's blocks, 1 MiB a request.
uint64_t dd_file(const std::string& path, const kovbench::PlayedFile& f) {
  static std::vector<uint8_t> buf(1u << 20);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  uint64_t pos = uint64_t{f.start_sector} * 512, left = f.span_bytes, got_total = 0;
  while (left > 0) {
    const size_t n = left < buf.size() ? left : buf.size();
    const ssize_t got = pread(fd, buf.data(), n, static_cast<off_t>(pos));
    if (got <= 0) break;
    pos += got;
    left -= got;
    got_total += got;
  }
  close(fd);
  benchmark::DoNotOptimize(buf.data());
  return got_total;
}

// The same bytes read once more, into one buffer, and each piece copied
// once more, as playback copies every payload into the caller's area.
uint64_t pread_and_copy(const std::string& path, const kovbench::PlayedFile& f) {
  static std::vector<uint8_t> buf(1u << 20), copy(1u << 20);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  uint64_t pos = uint64_t{f.start_sector} * 512, left = f.span_bytes, got_total = 0;
  while (left > 0) {
    const size_t n = left < buf.size() ? left : buf.size();
    const ssize_t got = pread(fd, buf.data(), n, static_cast<off_t>(pos));
    if (got <= 0) break;
    std::memcpy(copy.data(), buf.data(), static_cast<size_t>(got));
    benchmark::DoNotOptimize(copy.data());
    pos += got;
    left -= got;
    got_total += got;
  }
  close(fd);
  return got_total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration reads the file once as dd would and plays it once, in turn,
// so that both meet the same machine; the manual time is playback's.
void playback_disk(benchmark::State& st, const kovbench::BenchCard& (*card_of)(bool), ReadPlan plan,
                   bool cold) {
  const kovbench::BenchCard& card = card_of(true);
  Session& s = session(card);
  const kovbench::PlayedFile& f = card.files[0];
  std::vector<double> play_s, dd_s, copy_s;
  uint64_t delivered = 0, dd_bytes = 0, copied = 0;
  for (auto _ : st) {
    if (cold) drop_cache(card.path);
    auto t0 = std::chrono::steady_clock::now();
    dd_bytes = dd_file(card.path, f);
    dd_s.push_back(seconds_since(t0));
    if (cold) drop_cache(card.path);
    t0 = std::chrono::steady_clock::now();
    copied = pread_and_copy(card.path, f);
    copy_s.push_back(seconds_since(t0));
    if (cold) drop_cache(card.path);
    double t = 0;
    {
      const kovmem::UnderReadPlan under(plan);
      t0 = std::chrono::steady_clock::now();
      delivered = play_file(s.h, f);
      t = seconds_since(t0);
    }
    play_s.push_back(t);
    st.SetIterationTime(t);
  }
  if (delivered != f.payload_bytes || dd_bytes != f.span_bytes || copied != f.span_bytes) {
    st.SkipWithError("playback or the sequential read did not cover the whole file");
    return;
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * delivered));
  std::vector<double> ratios, copy_ratios;
  for (size_t i = 0; i < play_s.size(); ++i) {
    ratios.push_back(dd_s[i] / play_s[i]);
    // Payload bytes a second over the read-and-copy's bytes a second.
    copy_ratios.push_back((delivered / play_s[i]) / (f.span_bytes / copy_s[i]));
  }
  st.counters["payload_bytes"] = static_cast<double>(delivered);
  st.counters["span_bytes"] = static_cast<double>(f.span_bytes);
  st.counters["payload_MBps"] = delivered / median(play_s) / 1e6;
  st.counters["dd_MBps"] = f.span_bytes / median(dd_s) / 1e6;
  st.counters["dd_ms"] = median(dd_s) * 1e3;
  st.counters["vs_dd"] = median(ratios);  // dd's time over playback's, median
  st.counters["pread_copy_MBps"] = f.span_bytes / median(copy_s) / 1e6;
  st.counters["vs_pread_copy"] = median(copy_ratios);
}

void register_all() {
  struct Card {
    const char* name;
    const kovbench::BenchCard& (*of)(bool);
  };
  for (const Card& card : {Card{"playback", kovbench::playback_card},
                           Card{"varied", kovbench::varied_card}}) {
    for (bool cold : {false, true}) {
      const char* cache = cold ? "cold" : "warm";
      for (ReadPlan plan : {ReadPlan::kLiteral, ReadPlan::kRuns}) {
        const std::string name = std::string("playback_disk/") + card.name + "/" +
                                 kovmem::read_plan_name(plan) + "/" + cache;
        benchmark::RegisterBenchmark(
            name.c_str(),
            [=](benchmark::State& st) { playback_disk(st, card.of, plan, cold); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(cold ? 7 : 15);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the mapped image is a drive; nothing here may reach a real disk.
  setenv("KOV_DRIVE_GUARD", "1", 1);
  return kovbench::run_benchmarks(argc, argv, register_all);
}
