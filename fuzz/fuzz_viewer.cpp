// The viewer's whole road over a fuzzed card: discovery, the catalogue of
// every type, lists, records, lookups by name, playback of the first and
// last file of each type to its end (or a bound of calls), seeks, a stop,
// re-identification and removal. The road never writes to the card and
// leaves no device open behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"

namespace {

constexpr int kFramesPerFile = 200;
constexpr int kFramesAfterSeek = 40;

struct Lists {
  std::vector<char> names = std::vector<char>(5001 * 40);
  std::vector<uint32_t> numbers = std::vector<uint32_t>(5001);
  std::vector<uint32_t> sizes = std::vector<uint32_t>(5001);
  std::vector<uint32_t> durations = std::vector<uint32_t>(5001);
};

int read_frames(KOV_HANDLE h, uint8_t* payload, int bound) {
  int last = 0;
  for (int i = 0; i < bound; ++i) {
    uint8_t channel = 0, kind = 0, sub_kind = 0;
    uint32_t size = 0, stamp = 0;
    last = KOV_Read_Frame(h, &channel, &kind, &sub_kind, &size, payload, &stamp);
    KOVFUZZ_CHECK(last == 0 || last == 2 || last == 3 || last == 4);
    KOVFUZZ_CHECK(size <= KOV_MAX_PAYLOAD_BYTES);
    if (last != 0) break;
  }
  return last;
}

void play(KOV_HANDLE h, uint32_t type, const char* name40, const kovfuzz::CardHeader& hdr,
          uint8_t* payload) {
  char name[41] = {};
  std::memcpy(name, name40, 40);
  uint8_t record[KOV_FILE_ENTRY_BYTES];
  KOV_Get_File_Info(h, type, name, record);
  const uint32_t start = KOV_Get_PB_Pos(h, type, name);
  KOV_PB_Start(h, 0, 0, start);
  read_frames(h, payload, kFramesPerFile);
  uint32_t stamp = 0;
  KOV_Set_Seek_Pos(h, hdr.choice, hdr.extra & 0xFF, &stamp);
  read_frames(h, payload, kFramesAfterSeek);
  KOV_Set_Seek_Pos(h, 255, 255, &stamp);
  read_frames(h, payload, kFramesAfterSeek);
}

void road(const uint8_t* data, size_t size, KOV_HANDLE h) {
  static uint8_t* payload = static_cast<uint8_t*>(std::malloc(KOV_MAX_PAYLOAD_BYTES));
  static Lists lists;

  const kovfuzz::CardHeader hdr = kovfuzz::build_card(data, size);
  const kovmem::UnderReadPlan plan(kovfuzz::read_plan_of(hdr.flags));
  kovmem::Fault fault;
  if (kovfuzz::fault_from_header(hdr, &fault)) kovmem::arm_fault(fault);

  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  KOV_Check_Kov_Device(h, &drive, version);
  KOV_Check_Version(h, version);

  int32_t count[5] = {};
  for (uint32_t t = 0; t < 5; ++t) count[t] = KOV_Get_File_Cnt(h, t);
  uint8_t flags[5];
  KOV_Get_File_Flag(h, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
  uint32_t sizes[5];
  KOV_Get_PartitionSize(h, &sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);

  for (uint32_t t = 0; t < 4; ++t) {
    KOVFUZZ_CHECK(count[t] >= 0 && count[t] <= 5000);
    // One more than loaded: the lists read what earlier loads left behind.
    const int32_t asked = count[t] + (hdr.choice & 1);
    const int32_t n = KOV_Get_File_List_tt(h, t, asked, lists.names.data(), lists.numbers.data(),
                                           lists.sizes.data(), lists.durations.data());
    KOVFUZZ_CHECK(n >= 0 && n <= asked);
    KOV_Get_File_List(h, t, asked, lists.names.data(), lists.numbers.data(), lists.sizes.data());
    uint8_t record[KOV_FILE_ENTRY_BYTES];
    KOV_Get_File_Index_Info(h, t, 0, 0, record);
    KOV_Get_File_Index_Info(h, t, 0, count[t] > 0 ? count[t] - 1 : 4999, record);
    if (n > 0) {
      KOV_PB_Init(h);
      play(h, t, lists.names.data(), hdr, payload);
      if (n > 1) play(h, t, lists.names.data() + 40 * (n - 1), hdr, payload);
      char name[41] = {};
      std::memcpy(name, lists.names.data(), 40);
      KOV_Make_Play_File(h, name, nullptr, nullptr);
    }
  }

  // A caller's own bounds search on a device it opened.
  if (KOV_DEVICE dev = KOV_Open(h, 1)) {
    uint32_t first = 0, last = 0, newest = 0;
    KOV_Find_Start_Stop(h, dev, hdr.choice % 6, &first, &last, &newest);
    KOV_Close(h, dev);
  }

  KOV_PB_Stop(h);
  {
    uint8_t c, k, s;
    uint32_t sz = 77, st;
    KOVFUZZ_CHECK(KOV_Read_Frame(h, &c, &k, &s, &sz, payload, &st) == 4);
    KOVFUZZ_CHECK(sz == 77);  // a stopped reader writes nothing
  }
  KOV_Check_Kov_Device(h, &drive, version);  // the card is still there
  kovmem::eject(1);
  KOV_Check_Kov_Device(h, &drive, version);  // gone: state cleared
  if (!(hdr.flags & kovfuzz::kFlagSecondCard)) KOVFUZZ_CHECK(drive == 0);
  KOV_Check_Kov_Device(h, &drive, version);  // scans again (drive 2 may hold a copy)
  KOV_PB_DeInit(h);

  // The viewer's road reads only.
  KOVFUZZ_CHECK(kovmem::counters().writes == 0);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, road);
}
