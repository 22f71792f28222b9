// The library's side of the slow-reader benchmark (scripts/bench-slow-reader.py):
// writes the benchmark cards and runs one operation of the viewer's road on a
// card image, through the real POSIX backend, timing only the operation.
//
//   bench_slow_reader_ops cards DIR        writes busy32, varied and busy varied (zero payloads)
//                                          into DIR; prints what the script needs
//                                          as JSON
//   bench_slow_reader_ops road IMAGE NAME  discovery, the four catalogue loads and
//                                          the lookup of NAME (the oldest E file)
//   bench_slow_reader_ops play IMAGE NAME  plays recording NAME to its end
//
// road and play print one JSON line: {"seconds": S, "payload_bytes": N}, and
// write the line "kov-bench: timed part begins" to standard error just before
// the timed part, so that a trace of the run can tell its reads apart.
// The image is drive 1, opened read-only: nothing here can write to it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "bench/bench_cards.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_slow_reader_ops cards DIR | road IMAGE NAME | play IMAGE NAME\n");
  return 2;
}

// A JSON string of a name the simulator made (letters, digits, '_').
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void print_file(const kovbench::PlayedFile& f, bool last) {
  std::printf("      {\"name\": %s, \"start_sector\": %u, \"span_bytes\": %llu, "
              "\"payload_bytes\": %llu, \"blocks\": %u}%s\n",
              quoted(f.name).c_str(), f.start_sector,
              static_cast<unsigned long long>(f.span_bytes),
              static_cast<unsigned long long>(f.payload_bytes), f.blocks, last ? "" : ",");
}

int make_cards(const char* dir) {
  setenv("KOV_BENCH_DIR", dir, 1);
  const kovbench::BenchCard& busy = kovbench::busy_card();
  const kovbench::BenchCard& varied = kovbench::varied_card(false);
  std::printf("{\n  \"busy\": {\"path\": %s, \"oldest_e\": %s},\n", quoted(busy.path).c_str(),
              quoted(busy.oldest_e).c_str());
  std::printf("  \"varied\": {\"path\": %s, \"files\": [\n", quoted(varied.path).c_str());
  for (size_t i = 0; i < varied.files.size(); ++i)
    print_file(varied.files[i], i + 1 == varied.files.size());
  std::printf("  ]},\n");
  const kovbench::BenchCard& busy_varied = kovbench::busy_varied_card();
  std::printf("  \"busy_varied\": {\"path\": %s, \"occupied\": [", quoted(busy_varied.path).c_str());
  for (size_t i = 0; i < busy_varied.occupied.size(); ++i)
    std::printf("%s[%llu, %llu]", i ? ", " : "",
                static_cast<unsigned long long>(busy_varied.occupied[i].first),
                static_cast<unsigned long long>(busy_varied.occupied[i].sectors));
  std::printf("]}\n}\n");
  return 0;
}

struct Found {
  KOV_HANDLE h;
  bool ok;
};

Found open_card(const char* image) {
  kov_set_read_only(1);
  kov_map_drive(1, image);
  KOV_HANDLE h = KOV_Create();
  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  KOV_Check_Kov_Device(h, &drive, version);
  if (drive != 1) std::fprintf(stderr, "no card in %s\n", image);
  return {h, drive == 1};
}

void timed_part_begins() {
  std::fputs("kov-bench: timed part begins\n", stderr);
  std::fflush(stderr);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int road(const char* image, const char* oldest) {
  timed_part_begins();
  const auto t0 = std::chrono::steady_clock::now();
  Found c = open_card(image);
  if (!c.ok) return 1;
  for (uint32_t t = 0; t < 4; ++t) KOV_Get_File_Cnt(c.h, t);
  std::vector<uint8_t> record(KOV_FILE_ENTRY_BYTES, 0);
  KOV_Get_File_Info(c.h, 0, oldest, record.data());
  const double s = seconds_since(t0);
  if (std::strncmp(reinterpret_cast<const char*>(record.data()), oldest, std::strlen(oldest)) != 0) {
    std::fprintf(stderr, "the lookup of %s found nothing\n", oldest);
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"payload_bytes\": 0}\n", s);
  KOV_PB_DeInit(c.h);
  KOV_Delete(c.h);
  return 0;
}

int play(const char* image, const char* name) {
  Found c = open_card(image);
  if (!c.ok) return 1;
  KOV_Get_File_Cnt(c.h, 0);
  const uint32_t start = KOV_Get_PB_Pos(c.h, 0, name);
  if (start == 0) {
    std::fprintf(stderr, "no recording %s\n", name);
    return 1;
  }
  std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
  uint64_t delivered = 0;
  int status = 0;
  // Only playback is timed: the discovery before it reads little and is
  // measured by `road`.
  timed_part_begins();
  const auto t0 = std::chrono::steady_clock::now();
  KOV_PB_Start(c.h, 0, 0, start);
  for (int i = 0; i < 1000000; ++i) {
    uint8_t ch, kind, sub;
    uint32_t size = 0, stamp;
    status = KOV_Read_Frame(c.h, &ch, &kind, &sub, &size, payload.data(), &stamp);
    if (status != 0) break;
    delivered += size;
  }
  const double s = seconds_since(t0);
  if (status != KOV_FRAME_END) {
    std::fprintf(stderr, "playback of %s ended with status %d\n", name, status);
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"payload_bytes\": %llu}\n", s,
              static_cast<unsigned long long>(delivered));
  KOV_PB_DeInit(c.h);
  KOV_Delete(c.h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the mapped image is a drive; nothing here may reach a real disk.
  setenv("KOV_DRIVE_GUARD", "1", 1);
  if (argc == 3 && std::strcmp(argv[1], "cards") == 0) return make_cards(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "road") == 0) return road(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "play") == 0) return play(argv[2], argv[3]);
  return usage();
}
