// What each operation of the viewer's road asks of the card, under both read
// plans, over the in-memory device (which counts requests and bytes and never
// sleeps). Every benchmark is named <operation>/<card>/<plan> and reports:
//   requests, bytes_read   device requests and bytes of one run
//   model_ms               requests x latency + bytes / bandwidth
//   sleeps                 pauses the readers asked for (none expected)
// and its wall time as the manual time of the run. Playback adds its payload
// bytes, bytes read per payload byte, and the model's time for one
// sequential read of the file's blocks in 1 MiB requests (dd_model_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "api/library_handle.h"
#include "bench/bench_cards.h"
#include "api/library_state.h"
#include "io/sector_io.h"
#include "io/sector_walk.h"
#include "logic/discovery/bounds.h"
#include "logic/playback/session.h"
#include "logic/stream/open_file_scan.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"

namespace {

using kov::ReadPlan;
using kovbench::BenchCard;

// The card in drive 1 of the in-memory device; loaded once per card.
void use_card(const BenchCard& card) {
  static std::string loaded;
  if (loaded == card.path) return;
  kov::playback_deinit();
  kovmem::reset();
  if (!kovmem::load_image(1, card.path)) {
    std::fprintf(stderr, "cannot load %s\n", card.path.c_str());
    std::exit(1);
  }
  loaded = card.path;
}

// Discards what earlier iterations left: the library as freshly loaded.
KOV_HANDLE fresh_library() {
  kov::playback_deinit();
  kov::reset_library_state_for_load();
  return KOV_Create();
}

uint8_t discover(KOV_HANDLE h) {
  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  KOV_Check_Kov_Device(h, &drive, version);
  return drive;
}

struct Extra {
  uint64_t payload_bytes = 0;
  uint64_t dd_span_bytes = 0;
  uint32_t blocks = 0;  // blocks of the played file
};

using Setup = std::function<void(KOV_HANDLE)>;
using Op = std::function<void(KOV_HANDLE, Extra&)>;

void measure(benchmark::State& st, const BenchCard& card, ReadPlan plan, const Setup& setup,
             const Op& op) {
  use_card(card);
  kovmem::Counters c{};
  Extra extra;
  const kovmem::UnderReadPlan under(plan);
  for (auto _ : st) {
    KOV_HANDLE h = fresh_library();
    if (setup) setup(h);
    extra = {};
    kovmem::reset_counters();
    const auto t0 = std::chrono::steady_clock::now();
    op(h, extra);
    const auto t1 = std::chrono::steady_clock::now();
    c = kovmem::counters();
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    KOV_PB_DeInit(h);
    KOV_Delete(h);
  }
  const kovbench::Model& m = kovbench::model();
  const double model_s = m.seconds(c.reads, c.bytes_read);
  st.counters["requests"] = static_cast<double>(c.reads);
  st.counters["bytes_read"] = static_cast<double>(c.bytes_read);
  st.counters["model_ms"] = model_s * 1000.0;
  st.counters["sleeps"] = static_cast<double>(c.sleeps);
  if (extra.payload_bytes) {
    st.counters["payload_bytes"] = static_cast<double>(extra.payload_bytes);
    st.counters["bytes_per_payload"] =
        static_cast<double>(c.bytes_read) / static_cast<double>(extra.payload_bytes);
    st.counters["model_payload_MBps"] = extra.payload_bytes / model_s / 1e6;
    // The limit for the payload: every byte at the reader's bandwidth and one
    // request per 4 MiB, the largest read-ahead window.
    const uint64_t window = 4u << 20;
    const double limit_s =
        m.seconds((extra.payload_bytes + window - 1) / window, extra.payload_bytes);
    st.counters["limit_ms"] = limit_s * 1000.0;
    st.counters["vs_limit"] = model_s / limit_s;
    st.counters["payload_MiB_per_request"] =
        static_cast<double>(extra.payload_bytes) / (1u << 20) / static_cast<double>(c.reads);
    if (extra.blocks)
      st.counters["requests_per_block"] = static_cast<double>(c.reads) / extra.blocks;
  }
  if (extra.dd_span_bytes) {
    const uint64_t mib = 1u << 20;
    const uint64_t dd_requests = (extra.dd_span_bytes + mib - 1) / mib;
    st.counters["dd_model_ms"] = m.seconds(dd_requests, extra.dd_span_bytes) * 1000.0;
  }
}

void add(const std::string& op, const char* card_name, const BenchCard& (*card)(),
         Setup setup, Op run) {
  for (ReadPlan plan : {ReadPlan::kLiteral, ReadPlan::kRuns}) {
    const std::string name = op + "/" + card_name + "/" + kovmem::read_plan_name(plan);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State& st) { measure(st, card(), plan, setup, run); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
  }
}

const BenchCard& fresh() { return kovbench::fresh_card(); }
const BenchCard& busy() { return kovbench::busy_card(); }
const BenchCard& playback() { return kovbench::playback_card(false); }
const BenchCard& varied() { return kovbench::varied_card(false); }

int read_to_end(KOV_HANDLE h, std::vector<uint8_t>& payload, uint64_t* delivered) {
  int status = 0;
  for (int i = 0; i < 20000; ++i) {
    uint8_t ch, kind, sub;
    uint32_t size = 0, stamp;
    status = KOV_Read_Frame(h, &ch, &kind, &sub, &size, payload.data(), &stamp);
    if (status == 2 || status == 4) break;
    if (status == 0) *delivered += size;
  }
  return status;
}

void register_all() {
  add("discovery", "fresh32", fresh, nullptr, [](KOV_HANDLE h, Extra&) { discover(h); });
  add("discovery", "busy32", busy, nullptr, [](KOV_HANDLE h, Extra&) { discover(h); });
  for (uint32_t t = 0; t < 4; ++t) {
    const std::string op = std::string("load_") + "ERPM"[t];
    add(op, "busy32", busy, [](KOV_HANDLE h) { discover(h); },
        [t](KOV_HANDLE h, Extra&) { KOV_Get_File_Cnt(h, t); });
  }
  add("lookup_oldest", "busy32", busy,
      [](KOV_HANDLE h) {
        discover(h);
        KOV_Get_File_Cnt(h, 0);
      },
      [](KOV_HANDLE h, Extra&) {
        uint8_t rec[KOV_FILE_ENTRY_BYTES];
        KOV_Get_File_Info(h, 0, kovbench::busy_card().oldest_e.c_str(), rec);
      });
  // The parts of the E type's bounds on the busy card: the newest-block
  // search (index scan, backward search, forward walk), the whole bounds
  // search on a device of the caller's (adds the oldest-block look-ahead,
  // the newest entry and the open-file scan), and the open-file scan alone.
  add("newest_block_E", "busy32", busy, [](KOV_HANDLE h) { discover(h); },
      [](KOV_HANDLE, Extra&) {
        kov::platform::Device dev = kov::open_card_drive(1);
        kov::RingPartitions parts{};
        kov::find_newest_block(parts, dev, 0);
        kov::close_card_drive(dev);
      });
  add("bounds_E", "busy32", busy, [](KOV_HANDLE h) { discover(h); },
      [](KOV_HANDLE h, Extra&) {
        KOV_HANDLE fresh = KOV_Create();
        KOV_DEVICE dev = KOV_Open(h, 1);
        uint32_t first = 0, last = 0, newest = 0;
        KOV_Find_Start_Stop(fresh, dev, 0, &first, &last, &newest);
        KOV_Close(h, dev);
        KOV_Delete(fresh);
      });
  add("open_file_scan_E", "busy32", busy, [](KOV_HANDLE h) { discover(h); },
      [](KOV_HANDLE, Extra&) {
        KOV_HANDLE fresh = KOV_Create();
        kov::platform::Device dev = kov::open_card_drive(1);
        static std::vector<uint8_t> buffer(kov::layout::kBlockImageBytes);
        kov::ChainReaders readers;
        readers.buffer.bytes = buffer.data();
        kov::ScanCursor scan;
        kov::scan_open_file({scan, readers}, fresh, dev, 0, kovbench::busy_card().open_e_start);
        kov::close_card_drive(dev);
        KOV_Delete(fresh);
      });
  add("viewer_road", "busy32", busy, nullptr, [](KOV_HANDLE h, Extra&) {
    discover(h);
    for (uint32_t t = 0; t < 4; ++t) KOV_Get_File_Cnt(h, t);
    uint8_t rec[KOV_FILE_ENTRY_BYTES];
    KOV_Get_File_Info(h, 0, kovbench::busy_card().oldest_e.c_str(), rec);
  });

  auto start_file = [](const BenchCard& (*card)(), uint32_t file) {
    return [card, file](KOV_HANDLE h) {
      discover(h);
      KOV_Get_File_Cnt(h, 0);
      KOV_PB_Init(h);
      const auto& f = card().files[file];
      KOV_PB_Start(h, 0, 0, KOV_Get_PB_Pos(h, 0, f.name.c_str()));
    };
  };
  for (uint32_t n : {1u, 50u, 199u}) {
    add("seek_" + std::to_string(n), "playback", playback, start_file(playback, 1),
        [n](KOV_HANDLE h, Extra&) {
          uint32_t stamp = 0;
          KOV_Set_Seek_Pos(h, n, 255, &stamp);
        });
  }
  // One recording played to its end: blocks of equal size, and blocks whose
  // size changes from scene to scene.
  struct Played {
    const char* name;
    const BenchCard& (*card)();
  };
  for (const Played& p : {Played{"playback", playback}, Played{"varied", varied}}) {
    add("playback", p.name, p.card, start_file(p.card, 0), [card = p.card](KOV_HANDLE h, Extra& x) {
      static std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
      read_to_end(h, payload, &x.payload_bytes);
      x.dd_span_bytes = card().files[0].span_bytes;
      x.blocks = card().files[0].blocks;
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = kovbench::run_benchmarks(argc, argv, register_all);
  kov::playback_deinit();
  return status;
}
