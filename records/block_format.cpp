/*
 * Converts block headers, packet headers and index sectors between card bytes and structs, and
 * decides whether a packet header can be used. The parse and encode functions mirror each other
 * field by field; packet_at fetches a header from a block image and judge_packet rates the result.
 * No state is kept and no card is read here, so callers supply the buffers and their lengths.
 */
#include "records/block_format.h"

#include <cstring>

#include "records/bytes.h"

namespace kov {
using namespace layout;

BlockHeader parse_block_header(const uint8_t* p) {
  BlockHeader h;
  h.magic = load_u32(p + kBhMagicOffset);
  h.reserved4 = load_u32(p + kBhReservedOffset);
  h.own_sector = load_u32(p + kBhOwnSectorOffset);
  h.next = load_u32(p + kBhNextOffset);
  h.wrapped = p[kBhWrappedOffset];
  h.file_no = load_u32(p + kBhFileNoOffset);
  h.data_size = load_u32(p + kBhDataSizeOffset);
  return h;
}

void encode_block_header(const BlockHeader& h, uint8_t* p) {
  std::memset(p, 0, kBlockHeaderBytes);
  store_u32(p + kBhMagicOffset, h.magic);
  store_u32(p + kBhReservedOffset, h.reserved4);
  store_u32(p + kBhOwnSectorOffset, h.own_sector);
  store_u32(p + kBhNextOffset, h.next);
  p[kBhWrappedOffset] = h.wrapped;
  store_u32(p + kBhFileNoOffset, h.file_no);
  store_u32(p + kBhDataSizeOffset, h.data_size);
}

PacketHeader parse_packet_header(const uint8_t* p) {
  PacketHeader h;
  h.code = load_u32(p + kPhCodeOffset);
  h.kind = p[kPhKindOffset];
  h.sub_kind = p[kPhSubKindOffset];
  h.channel = p[kPhChannelOffset];
  h.size = load_u32(p + kPhSizeOffset);
  h.stamp = load_u32(p + kPhStampOffset);
  return h;
}

void encode_packet_header(const PacketHeader& h, uint8_t* p) {
  // The named fields fill 19 of the 20 bytes; clearing first keeps the remaining one from carrying
  // old buffer content.
  std::memset(p, 0, kPacketHeaderBytes);
  store_u32(p + kPhCodeOffset, h.code);
  p[kPhKindOffset] = h.kind;
  p[kPhSubKindOffset] = h.sub_kind;
  p[kPhChannelOffset] = h.channel;
  store_u32(p + kPhSizeOffset, h.size);
  store_u32(p + kPhStampOffset, h.stamp);
}

IndexSector parse_index_sector(const uint8_t* p) {
  IndexSector r;
  r.magic = load_u32(p + kIdxMagicOffset);
  r.block_sector = load_u32(p + kIdxBlockSectorOffset);
  r.block_magic = load_u32(p + kIdxBlockMagicOffset);
  r.sequence = load_u32(p + kIdxSequenceOffset);
  r.aux = load_u32(p + kIdxAuxOffset);
  return r;
}

void encode_index_sector(const IndexSector& r, uint8_t* p) {
  std::memset(p, 0, kIndexRecordBytes);
  store_u32(p + kIdxMagicOffset, r.magic);
  store_u32(p + kIdxBlockSectorOffset, r.block_sector);
  store_u32(p + kIdxBlockMagicOffset, r.block_magic);
  store_u32(p + kIdxSequenceOffset, r.sequence);
  store_u32(p + kIdxAuxOffset, r.aux);
}

bool header_stands_at(const uint8_t* p, uint64_t sector) {
  // own_sector is widened to 64 bits for the comparison, so a sector number above 32 bits never
  // matches.
  return is_block_magic(load_u32(p + kBhMagicOffset)) && load_u32(p + kBhOwnSectorOffset) == sector;
}

bool packet_at(const uint8_t* image, uint32_t image_bytes, uint32_t offset, PacketHeader* out,
               bool* present) {
  // 64-bit arithmetic: offset comes from the card and may be anything.
  uint64_t at = uint64_t{kBlockHeaderBytes} + offset;
  // The end of the header is tested, not its start: in a 1000-byte image, offset 932 puts it at
  // 980 and its 20 bytes just fit, while 933 is refused. On refusal neither *out nor *present is
  // written.
  if (at + kPacketHeaderBytes > image_bytes) return false;
  *out = parse_packet_header(image + at);
  *present = out->code == kPacketCode;
  return true;
}

PacketJudgement judge_packet(const PacketHeader& p, uint32_t offset, uint32_t data_size,
                             const PacketTest& test) {
  // The first failing test names the judgement, so the order matters: without the packet code the
  // other fields mean nothing.
  if (p.code != kPacketCode) return PacketJudgement::kNoCode;
  if (p.size == 0) return PacketJudgement::kEmpty;
  if (test.check_ranges &&
      (p.kind > kMaxPacketKind || p.channel > kMaxPacketChannel || p.size > kMaxPayloadBytes))
    return PacketJudgement::kOutOfRange;
  // 64-bit sum: offset and size come from the card and may be anything.
  if (test.within_data && uint64_t{offset} + kPacketHeaderBytes + p.size > data_size)
    return PacketJudgement::kOverrun;
  // A packet may end exactly at data_size: offset 100 with size 380 ends at 500, taken when
  // data_size is 500 but kOverrun when it is 499.
  return PacketJudgement::kTaken;
}

}  // namespace kov
