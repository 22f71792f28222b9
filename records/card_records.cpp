/*
 * Recognises a card by two signature texts and converts the partition table between card bytes and
 * its struct. The texts are fixed at build time, and the table's parser and encoder use the same
 * offsets.
 */
#include "records/card_records.h"

#include <cstring>

#include "records/bytes.h"

#ifndef KOV_SIGNATURE_NAME
#define KOV_SIGNATURE_NAME "KOVCAMERASD"
#endif
#ifndef KOV_SIGNATURE_COMPANY
#define KOV_SIGNATURE_COMPANY "KOV Systems"
#endif

namespace kov {
using namespace layout;

namespace {
// Held in fixed-size arrays so that the comparison never reads past a text
// that a build option made shorter than expected.
constexpr char kName[kSigCompanyBytes] = KOV_SIGNATURE_NAME;
constexpr char kCompany[kSigCompanyBytes] = KOV_SIGNATURE_COMPANY;
// sizeof counts the terminating zero, hence 12 for 11 characters.
static_assert(sizeof(KOV_SIGNATURE_NAME) == 12, "the name signature has 11 characters");
static_assert(sizeof(KOV_SIGNATURE_COMPANY) == 12, "the company signature has 11 characters");
}  // namespace

const char* signature_name() { return kName; }
const char* signature_company() { return kCompany; }

bool signature_matches(const uint8_t* sector) {
  // A name differing only in its eleventh character still matches, while a longer company text
  // fails on the zero byte.
  return std::memcmp(sector + kSigNameOffset, kName, kSigNameCompared) == 0 &&
         std::memcmp(sector + kSigCompanyOffset, kCompany, kSigCompanyBytes) == 0;
}

PartitionTable parse_partition_table(const uint8_t* p) {
  PartitionTable t;
  t.magic = load_u32(p + kPtMagicOffset);
  for (uint32_t i = 0; i < kRingTypeCount; ++i) {
    // Each type takes 8 bytes, start then end: type 2 has them at 16 and 20 past the ranges
    // offset.
    t.range[i].start = load_u32(p + kPtRangesOffset + 8 * i);
    t.range[i].end = load_u32(p + kPtRangesOffset + 8 * i + 4);
    t.enabled[i] = p[kPtEnabledOffset + i];
  }
  return t;
}

void encode_partition_table(const PartitionTable& t, uint8_t* p) {
  // Clears 48 bytes, more than the 40 parsing needs, so p must have room for 48.
  std::memset(p, 0, 48);
  store_u32(p + kPtMagicOffset, t.magic);
  for (uint32_t i = 0; i < kRingTypeCount; ++i) {
    store_u32(p + kPtRangesOffset + 8 * i, t.range[i].start);
    store_u32(p + kPtRangesOffset + 8 * i + 4, t.range[i].end);
    p[kPtEnabledOffset + i] = t.enabled[i];
  }
}

}  // namespace kov
