// The camera model. Each ring type keeps a write position that starts at the
// ring's first sector; blocks are written one after another, and a block that
// would not fit before the ring's last sector goes to the ring's start, after
// which every block carries `wrapped`. The camera writes each block's `next`
// in advance (right behind the block), and corrects it when the following
// block had to go to the ring's start instead.
#include "sim/card_sim.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <stdexcept>

#include "records/bytes.h"
#include "records/layout.h"
#include "sim/sim_records.h"
#include "sim/sparse_image.h"
#include "records/block_format.h"

namespace kovsim {
using namespace kov::layout;

namespace {

// record() reserves this many up front, because growing the vector further moves the WrittenFile
// objects and breaks references handed out earlier.
constexpr size_t kReservedFiles = 4096;

// `file` counts from the first file ever recorded into the type, so it still names the same file
// after forget_old has dropped older ones; remembered() turns it into a position in files().
struct BlockRef {
  uint64_t file;  // the type's file number in recording order, from 0
  size_t block;
};

// A block not yet overwritten (16 bytes: a card holds millions).
struct LiveBlock {
  uint32_t sector;
  uint32_t file;   // BlockRef::file
  uint32_t block;  // BlockRef::block
};

struct Ring {
  uint32_t start = 0, end = 0;
  uint64_t pos = 0;  // may lie past `end`: the next block then wraps
  bool wrapped = false;
  // Not reduced when old files are forgotten, so file numbers keep rising for the life of the
  // image.
  uint32_t next_file_no = 1;
  // Taken modulo kIndexRecordCount to pick the record's place in the index area, while `sequence`
  // just counts on.
  uint32_t records_written = 0;
  uint32_t sequence = 0;
  bool has_newest = false;
  BlockRef newest{};
  // The blocks not yet overwritten, in sector order, split at the write
  // position: `behind` ends there, `ahead` starts there. The camera writes
  // in sector order, so each new block overwrites the front of `ahead` and
  // joins the back of `behind`; a wrap puts `behind` in front of `ahead`.
  std::deque<LiveBlock> behind;
  std::deque<LiveBlock> ahead;
  // Per file (in recording order): a block of it has been overwritten.
  std::vector<bool> lost;
  // Files with no block overwritten; overwrite() lowers it once per file, guarded by `lost`.
  uint64_t surviving = 0;
  uint64_t forgotten = 0;  // files dropped from the front of files()
};

// Header and data share the first sector and the sum is rounded up: six packets of 700 bytes give
// 6 x 720 + 48 = 4368 bytes, so 9 sectors. The sum is 64-bit, so a large data_size cannot wrap
// around.
uint32_t block_sectors(uint32_t data_size) {
  return static_cast<uint32_t>(sectors_for_bytes(uint64_t{kBlockHeaderBytes} + data_size));
}

void check_ring_type(uint32_t type) {
  if (type >= kRingTypeCount) throw std::invalid_argument("kovsim: ring types are 0..3");
}

// The packets of a file of `recipe`, cut into blocks (payloads generated
// only with `payloads`: the sizes are the same without).
std::vector<std::vector<WrittenPacket>> cut_into_blocks(const FileRecipe& recipe, uint32_t type,
                                                        uint32_t file_no, bool payloads) {
  // Either way the result has at least one block, or the function throws; record() relies on that
  // when it takes blocks.front().
  std::vector<std::vector<WrittenPacket>> blocks;
  if (recipe.packets.empty()) {
    if (recipe.blocks == 0) throw std::invalid_argument("kovsim: a file has at least one block");
    static const uint8_t kChannel[3] = {0, 1, 0}, kKind[3] = {1, 1, 2};
    // `n` runs on across blocks, so the channel and kind cycle, the stamps and the payloads do not
    // restart at a block boundary.
    uint32_t n = 0;
    for (uint32_t b = 0; b < recipe.blocks; ++b) {
      auto& packets = blocks.emplace_back();
      for (uint32_t k = 0; k < recipe.packets_per_block; ++k, ++n) {
        WrittenPacket p{};
        p.channel = kChannel[n % 3];
        p.kind = kKind[n % 3];
        p.size = recipe.block_payload_bytes.empty()
                     ? recipe.payload_bytes
                     : recipe.block_payload_bytes[b % recipe.block_payload_bytes.size()];
        p.stamp = 33u * (n + 1);
        // Otherwise the payload stays empty while `size` keeps the intended length; sizes and
        // offsets are computed from `size`, so the layout is the same.
        if (payloads && !recipe.zero_payload)
          p.payload = detail::generated_payload(type, file_no, n, p.size);
        packets.push_back(std::move(p));
      }
    }
  } else {
    uint64_t used = 0;
    for (const PacketRecipe& ps : recipe.packets) {
      uint64_t need = kPacketHeaderBytes + uint64_t{ps.payload.size()};
      // A block may be filled exactly to the limit. With a limit of 1000, a 700-byte payload uses
      // 720; a 280-byte one then fits (720 + 300 is too much at 20 bytes of header, so 260 is the
      // largest that does). A packet larger than the limit gets a block to itself.
      if (blocks.empty() || (used > 0 && used + need > recipe.block_data_limit)) {
        blocks.emplace_back();
        used = 0;
      }
      WrittenPacket p{};
      p.channel = ps.channel;
      p.kind = ps.kind;
      p.sub_kind = ps.sub_kind;
      p.size = static_cast<uint32_t>(ps.payload.size());
      p.stamp = ps.stamp;
      if (payloads) p.payload = ps.payload;
      blocks.back().push_back(std::move(p));
      used += need;
    }
  }
  return blocks;
}

void encode_packet(const WrittenPacket& p, uint8_t* at) {
  kov::PacketHeader ph;
  ph.code = kPacketCode;
  ph.kind = p.kind;
  ph.sub_kind = p.sub_kind;
  ph.channel = p.channel;
  ph.size = p.size;
  ph.stamp = p.stamp;
  kov::encode_packet_header(ph, at);
}

uint64_t data_bytes(const std::vector<WrittenPacket>& packets) {
  uint64_t n = 0;
  for (const WrittenPacket& p : packets) n += kPacketHeaderBytes + uint64_t{p.size};
  return n;
}

}  // namespace

struct CardImage::Impl {
  SparseImage image;
  std::array<std::vector<WrittenFile>, kTypeCount> files;
  std::array<std::vector<WrittenIndex>, kRingTypeCount> index;
  std::array<Ring, kRingTypeCount> rings;

  void write(uint64_t sector, const void* data, size_t bytes) {
    image.write(sector, static_cast<const uint8_t*>(data), bytes);
  }
  // Null for a file that forget_old has dropped. With 2 files forgotten, file 3 stands at position
  // 1. The pointer lasts until the list grows past its capacity or is trimmed.
  WrittenFile* remembered(uint32_t type, uint64_t file) {
    const Ring& r = rings[type];
    return file >= r.forgotten ? &files[type][file - r.forgotten] : nullptr;
  }
  // The file must still be remembered, as there is no null check. That holds for Ring::newest,
  // because forget_old keeps at least the newest file.
  WrittenBlock& block(uint32_t type, BlockRef r) { return remembered(type, r.file)->blocks[r.block]; }
  void set_next(uint32_t type, BlockRef r, uint32_t next) {
    WrittenBlock& b = block(type, r);
    // The usual case: the link written in advance was right, and no sector is touched. The
    // comparison is with the record, not with the image.
    if (b.next == next) return;
    b.next = next;
    uint8_t s[512];
    image.read(b.sector, s, 512);
    kov::store_u32(s + kBhNextOffset, next);
    image.write(b.sector, s, 512);
  }
  // Sends the write position back to the ring's start.
  void wrap(uint32_t type) {
    // Blocks still in `ahead` lie beyond the write position, so putting `behind` in front keeps
    // the whole list in sector order: behind [A, B] and ahead [C] become [A, B, C].
    Ring& r = rings[type];
    // One at a time, so that the two never hold every block twice.
    while (!r.behind.empty()) {
      r.ahead.push_front(r.behind.back());
      r.behind.pop_back();
    }
    r.pos = r.start;
    r.wrapped = true;
  }
  // Marks every surviving block that shares a sector with [first, first + n),
  // which starts at the write position.
  void overwrite(uint32_t type, uint32_t first, uint32_t n) {
    Ring& r = rings[type];
    // `ahead` is sorted, so the loop can stop at the first block that starts at or after first +
    // n. A 9-sector block at 1000 takes out blocks starting up to 1008, including one that reaches
    // further.
    while (!r.ahead.empty() && r.ahead.front().sector < uint64_t{first} + n) {
      const BlockRef ref{r.ahead.front().file, r.ahead.front().block};
      if (WrittenFile* f = remembered(type, ref.file)) f->blocks[ref.block].overwritten = true;
      // Indexed by the absolute file number, so a forgotten file is still counted; the flag keeps
      // a file that loses several blocks from being subtracted more than once.
      if (!r.lost[ref.file]) {
        r.lost[ref.file] = true;
        --r.surviving;
      }
      r.ahead.pop_front();
    }
  }
  // Keeps at most twice `keep` files of the type in memory.
  void forget_old(uint32_t type, uint32_t keep) {
    std::vector<WrittenFile>& list = files[type];
    // Waiting for twice `keep` lets one erase drop many files instead of shifting the list at each
    // recording. With keep = 100, the 200th file triggers a drop of the oldest 100.
    if (keep == 0 || list.size() < 2 * size_t{keep}) return;
    const size_t drop = list.size() - keep;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
    rings[type].forgotten += drop;
  }
  void write_index(uint32_t type, uint32_t block_sector, uint32_t block_magic, uint32_t aux) {
    Ring& r = rings[type];
    // The record number wraps and the sequence does not: with 3000 records in the area, the 3001st
    // goes to record 0 with sequence 3001. An aux of 0 is stored as 1.
    WrittenIndex w{r.records_written % kIndexRecordCount, block_sector, block_magic, ++r.sequence,
                   aux ? aux : 1};
    ++r.records_written;
    auto s = detail::index_sector(w.block_sector, w.block_magic, w.sequence, w.aux);
    write(index_area_first_sector(type) + w.index, s.data(), 512);
    index[type].push_back(w);
  }
};

CardImage::CardImage(std::string path, CardOptions options)
    : path_(std::move(path)), options_(std::move(options)), impl_(new Impl) {
  uint64_t sectors = options_.image_sectors;
  if (sectors == 0) {
    uint32_t highest = kConfigWriteSector + kConfigSectors;
    for (uint32_t t = 0; t < kRingTypeCount; ++t) highest = std::max(highest, options_.ring_end[t]);
    // Ring ends are inclusive, hence the extra sector: an end of 2049999 needs 2050000 sectors.
    sectors = uint64_t{highest} + 1;
  }
  try {
    impl_->image.create(path_, sectors * kSectorBytes, options_.replace_existing);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the Impl has to be
    // released here.
    delete impl_;
    throw;
  }
  if (options_.signature) {
    auto s = detail::signature_sector(options_);
    impl_->write(kSignatureSector, s.data(), 512);
  }
  if (options_.write_partition_table) {
    auto s = detail::partition_table_sector(options_);
    impl_->write(kPartitionTableSector, s.data(), 512);
  }
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    Ring& r = impl_->rings[t];
    r.start = options_.ring_start[t];
    r.end = options_.ring_end[t];
    r.pos = r.start;
    // This block is not entered in the ring's lists and `pos` stays at the start, so the first
    // recorded block replaces it and no link is corrected for it.
    if (options_.formatted) {
      auto s = detail::formatted_block_sector(r.start);
      impl_->write(r.start, s.data(), 512);
    }
  }
}

CardImage::~CardImage() { delete impl_; }

const WrittenFile& CardImage::record(uint32_t type, const FileRecipe& recipe) {
  check_ring_type(type);
  Impl& im = *impl_;
  Ring& ring = im.rings[type];
  std::vector<WrittenFile>& list = im.files[type];
  if (list.capacity() < kReservedFiles) list.reserve(kReservedFiles);

  WrittenFile f{};
  f.type = type;
  f.file_no = ring.next_file_no++;
  // Slots are reused: file 10001 gets slot 0 and its entry replaces that of file 1.
  f.slot = (f.file_no - 1u) % kFileTableSlots;
  f.name = recipe.name.empty() ? default_file_name(type, f.file_no) : recipe.name;
  f.frame_rate = recipe.frame_rate;
  // Only the low byte of the number goes in, so files 1 and 257 share the default magic
  // 0xA5A5A501.
  f.magic = recipe.magic ? recipe.magic : (kBlockMagicBase | (f.file_no & 0xFFu));
  f.open = recipe.open;

  // The file's packets, cut into blocks.
  std::vector<std::vector<WrittenPacket>> blocks = cut_into_blocks(recipe, type, f.file_no, true);

  // The file joins the list before its blocks are written, because set_next and overwrite look
  // blocks up through it: its second block corrects the link of its first, and a file longer than
  // the ring overwrites its own early blocks.
  list.push_back(std::move(f));
  WrittenFile& file = list.back();
  const uint64_t file_index = ring.forgotten + list.size() - 1;
  // Must grow in step with the files, so that lost[file_index] belongs to this file; its size also
  // serves as the count of files recorded.
  ring.lost.push_back(false);
  ++ring.surviving;
  const uint32_t every = recipe.index_every ? recipe.index_every : options_.index_every;

  for (size_t b = 0; b < blocks.size(); ++b) {
    WrittenBlock wb{};
    uint64_t data_size = 0;
    for (WrittenPacket& p : blocks[b]) {
      p.offset = static_cast<uint32_t>(data_size);
      data_size += kPacketHeaderBytes + uint64_t{p.size};
    }
    // Leaves room for the header, so that header plus data still fits in 32 bits.
    if (data_size > UINT32_MAX - kBlockHeaderBytes)
      throw std::invalid_argument("kovsim: block too large");
    wb.data_size = static_cast<uint32_t>(data_size);
    wb.sectors = block_sectors(wb.data_size);
    // Checked before wrapping, since going back to the start cannot help a block that is longer
    // than the whole ring.
    if (uint64_t{wb.sectors} > uint64_t{ring.end} - ring.start + 1)
      throw std::invalid_argument("kovsim: block larger than its ring partition");
    // The block's last sector may be the ring's last. With an end of 1149999, a 9-sector block
    // fits at 1149991 but not at 1149992. A `pos` already past the end wraps here too.
    if (ring.pos + wb.sectors - 1 > ring.end) im.wrap(type);
    wb.sector = static_cast<uint32_t>(ring.pos);
    // Has to come before the new block is written: in a ring that holds a single block, the new
    // one lands on the newest one's sector, and a later correction would change the new header
    // instead.
    if (ring.has_newest) im.set_next(type, ring.newest, wb.sector);
    uint64_t after = ring.pos + wb.sectors;
    wb.next = after > ring.end ? ring.start : static_cast<uint32_t>(after);
    wb.magic = file.magic;
    wb.file_no = file.file_no;
    wb.wrapped = ring.wrapped ? 1 : 0;
    wb.packets = std::move(blocks[b]);

    // The whole block image, header and packets, padded to whole sectors:
    // whatever an older pass left in these sectors is gone afterwards.
    kov::BlockHeader h;
    h.magic = wb.magic;
    h.own_sector = wb.sector;
    h.next = wb.next;
    h.wrapped = wb.wrapped;
    h.file_no = wb.file_no;
    h.data_size = wb.data_size;
    im.overwrite(type, wb.sector, wb.sectors);
    // Also true for a block without packets, which then consists of its header and zeros. One
    // packet with payload bytes is enough to choose the full image.
    const bool zero_payloads = std::all_of(wb.packets.begin(), wb.packets.end(),
                                           [](const WrittenPacket& p) { return p.payload.empty(); });
    if (!zero_payloads) {
      std::vector<uint8_t> img(size_t{wb.sectors} * kSectorBytes, 0);
      kov::encode_block_header(h, img.data());
      for (const WrittenPacket& p : wb.packets) {
        uint8_t* at = img.data() + kBlockHeaderBytes + p.offset;
        encode_packet(p, at);
        if (!p.payload.empty()) std::copy(p.payload.begin(), p.payload.end(), at + kPacketHeaderBytes);
      }
      im.write(wb.sector, img.data(), img.size());
    } else {
      // Only the sectors that hold a header carry anything; the rest of a
      // block of zero payloads is zeros, cleared where older data stands
      // (a big card is written without building its blocks in memory).
      std::map<uint64_t, std::array<uint8_t, kSectorBytes>> held;
      // Works byte by byte because a packet header can straddle two sectors: one at byte 500 fills
      // the end of sector 0 and the start of sector 1. A sector touched for the first time starts
      // as zeros.
      auto put = [&](uint64_t byte, const uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; ++i, ++byte) {
          auto it = held.try_emplace(byte / kSectorBytes).first;
          it->second[byte % kSectorBytes] = data[i];
        }
      };
      uint8_t header[kBlockHeaderBytes] = {};
      kov::encode_block_header(h, header);
      put(0, header, sizeof header);
      for (const WrittenPacket& p : wb.packets) {
        uint8_t ph[kPacketHeaderBytes] = {};
        encode_packet(p, ph);
        put(kBlockHeaderBytes + uint64_t{p.offset}, ph, sizeof ph);
      }
      uint64_t next = 0;  // first sector of the block not yet written
      // The map runs in sector order, so the gaps can be zeroed on the way. Three 700000-byte
      // packets have headers in sectors 0, 1367 and 2734; sectors 1 to 1366 and 1368 to 2733 are
      // zeroed here, 2735 to 4101 after the loop.
      for (const auto& [index, bytes] : held) {
        if (index > next) im.image.zero(wb.sector + next, index - next);
        im.write(wb.sector + index, bytes.data(), kSectorBytes);
        next = index + 1;
      }
      if (next < wb.sectors) im.image.zero(wb.sector + next, wb.sectors - next);
    }

    // The first block gets a record whatever `every` is; with 8 blocks and every = 4, blocks 0 and
    // 4 do.
    if (b == 0 || (every && b % every == 0)) im.write_index(type, wb.sector, wb.magic, file.file_no);

    for (const WrittenPacket& p : wb.packets) {
      if (p.channel > 1) continue;
      if (p.kind == 1) ++file.frames[p.channel];
      if (p.kind == 1 || p.kind == 2) file.bytes[p.channel] += p.size + kPacketHeaderBytes;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do. The packets
    // have to last until here for the image and the totals.
    if (!options_.keep_packets) std::vector<WrittenPacket>().swap(wb.packets);
    file.blocks.push_back(std::move(wb));
    BlockRef ref{file_index, file.blocks.size() - 1};
    ring.behind.push_back({file.blocks.back().sector, static_cast<uint32_t>(ref.file),
                           static_cast<uint32_t>(ref.block)});
    ring.newest = ref;
    ring.has_newest = true;
    // Left past the end when the block fills the ring; the wrap waits for the next block, so
    // `wrapped` is not set before one really goes back.
    ring.pos = after;
  }
  file.start_sector = file.blocks.front().sector;
  // The next recording finds this self-link different from its own position and relinks the block
  // through set_next.
  if (options_.close_chains) close_chain(type);

  if (recipe.write_entry) {
    // The entry of an open file carries zero counts, while the returned record keeps the true
    // totals.
    const uint32_t zero[2] = {0, 0};
    auto e = make_file_entry(file.name, file.start_sector, file.frame_rate,
                             file.open ? zero : file.frames, file.open ? zero : file.bytes);
    write_file_entry(type, file.slot, e.data());
  }
  // Trimming shifts the remaining files down, so `file` may no longer refer to this one; the
  // return goes through list.back() instead.
  im.forget_old(type, options_.keep_files);
  return list.back();
}

uint32_t largest_block_sectors(const FileRecipe& recipe) {
  uint64_t largest = 0;
  // Type and file number affect only payload bytes, which are not generated here, so any values
  // give the same sizes.
  for (const auto& packets : cut_into_blocks(recipe, kE, 1, false))
    largest = std::max(largest, sectors_for_bytes(kBlockHeaderBytes + data_bytes(packets)));
  return static_cast<uint32_t>(std::min<uint64_t>(largest, UINT32_MAX));
}

void CardImage::record_many(uint32_t type, uint32_t count, const FileRecipe& recipe) {
  for (uint32_t i = 0; i < count; ++i) record(type, recipe);
}

const std::vector<WrittenFile>& CardImage::files(uint32_t type) const {
  static const std::vector<WrittenFile> none;
  return type < kTypeCount ? impl_->files[type] : none;
}

uint64_t CardImage::files_recorded(uint32_t type) const {
  return type < kRingTypeCount ? impl_->rings[type].lost.size() : 0;
}

uint64_t CardImage::files_surviving(uint32_t type) const {
  return type < kRingTypeCount ? impl_->rings[type].surviving : 0;
}

std::vector<const WrittenFile*> CardImage::surviving_files(uint32_t type) const {
  std::vector<const WrittenFile*> out;
  // Looks only at files still remembered, so with keep_files the result can be shorter than
  // files_surviving() says.
  for (const WrittenFile& f : files(type))
    if (std::none_of(f.blocks.begin(), f.blocks.end(),
                     [](const WrittenBlock& b) { return b.overwritten; }))
      out.push_back(&f);
  return out;
}

const WrittenBlock* CardImage::newest_block(uint32_t type) const {
  if (type >= kRingTypeCount || !impl_->rings[type].has_newest) return nullptr;
  return &impl_->block(type, impl_->rings[type].newest);
}

bool CardImage::ring_wrapped(uint32_t type) const {
  return type < kRingTypeCount && impl_->rings[type].wrapped;
}

uint32_t CardImage::write_position(uint32_t type) const {
  check_ring_type(type);
  const Ring& r = impl_->rings[type];
  // A block too long for the space left before the end would still go to the ring's start, even
  // when this returns a later sector.
  return r.pos > r.end ? r.start : static_cast<uint32_t>(r.pos);
}

const std::vector<WrittenIndex>& CardImage::index_records(uint32_t type) const {
  static const std::vector<WrittenIndex> none;
  return type < kRingTypeCount ? impl_->index[type] : none;
}

const WrittenFile* CardImage::file(uint32_t type, uint32_t file_no) const {
  for (const WrittenFile& f : files(type))
    if (f.file_no == file_no) return &f;
  return nullptr;
}

void CardImage::close_chain(uint32_t type) {
  check_ring_type(type);
  Ring& r = impl_->rings[type];
  if (!r.has_newest) return;
  // set_next changes both the record and the image, so newest_block() shows the self-link too.
  impl_->set_next(type, r.newest, impl_->block(type, r.newest).sector);
}

void CardImage::write_sector(uint64_t sector, const void* data, size_t bytes) {
  impl_->write(sector, data, bytes);
}

std::array<uint8_t, 512> CardImage::read_sector(uint64_t sector) const {
  std::array<uint8_t, 512> s{};
  impl_->image.read(sector, s.data(), s.size());
  return s;
}

void CardImage::patch_u8(uint64_t sector, uint32_t offset, uint8_t value) {
  auto s = read_sector(sector);
  // at() throws for an offset of 512 or more, before anything is written back.
  s.at(offset) = value;
  write_sector(sector, s.data(), s.size());
}

void CardImage::patch_u32(uint64_t sector, uint32_t offset, uint32_t value) {
  // A 4-byte value at 508 fills bytes 508 to 511, the last place it fits.
  if (offset > 508) throw std::out_of_range("kovsim: patch_u32 past the sector");
  auto s = read_sector(sector);
  kov::store_u32(s.data() + offset, value);
  write_sector(sector, s.data(), s.size());
}

void CardImage::zero_sectors(uint64_t sector, uint32_t count) {
  std::vector<uint8_t> zeros(size_t{count} * kSectorBytes, 0);
  impl_->write(sector, zeros.data(), zeros.size());
}

void CardImage::write_file_entry(uint32_t type, uint32_t slot, const uint8_t* record388) {
  if (type >= kTypeCount || slot >= kFileTableSlots)
    throw std::out_of_range("kovsim: no such file-table slot");
  impl_->write(uint64_t{file_table_first_sector(type)} + slot, record388, kFileEntryBytes);
}

void CardImage::write_index_record(uint32_t type, uint32_t index, uint32_t block_sector,
                                   uint32_t block_magic, uint32_t sequence, uint32_t aux) {
  check_ring_type(type);
  if (index >= kIndexRecordCount) throw std::out_of_range("kovsim: no such index record");
  // Leaves the ring's counters and index_records() alone, so the camera's next record goes where
  // it would have gone anyway, possibly over this one.
  auto s = detail::index_sector(block_sector, block_magic, sequence, aux);
  impl_->write(uint64_t{index_area_first_sector(type)} + index, s.data(), 512);
}

void CardImage::truncate(uint64_t bytes) { impl_->image.truncate(bytes); }

void CardImage::flush() { impl_->image.flush(); }

}  // namespace kovsim
