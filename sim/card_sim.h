// The camera simulator: writes card images as the camera would, and keeps a
// record of everything it wrote so that tests can assert against it.
//
//   kovsim::CardImage card("/tmp/x/card.img");       // signature, table, formatted rings
//   card.record(kovsim::kE);                          // one closed file of generated packets
//   card.record(kovsim::kE, {.blocks = 4, .open = true});  // a file still being recorded
//   const kovsim::WrittenFile& f = card.files(kovsim::kE).back();
//
// Images are sparse: only sectors that hold data are written, and sectors
// that once held data are really cleared when newer blocks write zeros there.
//
// A wrapped ring in a few lines: shrink the ring and record past its end.
//   kovsim::CardOptions o;
//   o.ring_end[kovsim::kE] = 550000 + 399;            // 400 sectors
//   kovsim::CardImage card(path, o);
//   while (!card.ring_wrapped(kovsim::kE)) card.record(kovsim::kE);
// (Readers look for the oldest block 250000 sectors past the newest one; a
// ring that small sends them to the ring's start instead. For a real
// look-ahead use a ring of more than 250000 sectors and big blocks, e.g.
// {.blocks = 8, .packets_per_block = 3, .payload_bytes = 700000,
//  .zero_payload = true}: 4102 sectors a block, nearly free to write.)
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovsim {

inline constexpr uint32_t kE = 0, kR = 1, kP = 2, kM = 3, kT4 = 4;

struct PacketRecipe {
  uint8_t channel = 0;
  uint8_t kind = 1;  // 1 video frame, 2 audio, others as the camera likes
  uint8_t sub_kind = 0;
  uint32_t stamp = 0;
  std::vector<uint8_t> payload = {};
};

struct FileRecipe {
  // Explicit packets, in recording order. When empty, packets are generated:
  // `blocks` blocks of `packets_per_block` packets of `payload_bytes` each,
  // cycling channel 0 kind 1, channel 1 kind 1, channel 0 kind 2; payload
  // bytes are a deterministic function of (type, file_no, packet number)
  // that never holds a block-magic or packet-code word; stamps are 33, 66,
  // 99, ... (33 per packet, from the file's first packet).
  std::vector<PacketRecipe> packets = {};
  uint32_t blocks = 2;
  uint32_t packets_per_block = 6;
  uint32_t payload_bytes = 700;
  // When not empty, the generated packets of block b carry
  // block_payload_bytes[b % size()] bytes each instead of payload_bytes:
  // blocks whose size changes as a camera's do when the scene changes.
  std::vector<uint32_t> block_payload_bytes = {};
  bool zero_payload = false;  // generated payloads all zero (cheap to write)
  // Explicit packets are cut into blocks of at most this many data bytes
  // (a packet never spans blocks).
  uint32_t block_data_limit = 256 * 1024;
  uint8_t frame_rate = 30;
  bool open = false;         // still being recorded: entry with zero counts
  bool write_entry = true;   // write the file-table entry at all
  std::string name = {};     // default: "<L><NN>_<YYYYMMDD>_<HHMMSS>" (valid form)
  uint32_t magic = 0;        // 0: 0xA5A5A500 | (file_no & 0xFF)
  uint32_t index_every = 0;  // index record every N blocks of this file; 0: the card's default
};

struct WrittenPacket {
  uint8_t channel, kind, sub_kind;
  uint32_t size;
  uint32_t stamp;
  uint32_t offset;  // from image byte 48 of its block
  // The payload bytes; left empty for files recorded with zero_payload
  // (their payloads are `size` zero bytes), so big cards stay cheap.
  std::vector<uint8_t> payload;
  std::vector<uint8_t> payload_bytes() const {
    return payload.size() == size ? payload : std::vector<uint8_t>(size, 0);
  }
};

struct WrittenBlock {
  uint32_t sector;     // own_sector
  uint32_t next;
  uint32_t magic;
  uint32_t file_no;
  uint8_t wrapped;
  uint32_t data_size;
  uint32_t sectors;    // sectors the block occupies on the card
  bool overwritten = false;  // later data has overwritten (part of) it
  std::vector<WrittenPacket> packets;
};

struct WrittenFile {
  uint32_t type;
  uint32_t file_no;     // 1, 2, ... per type
  uint32_t slot;        // (file_no - 1) % 10000
  std::string name;
  uint32_t start_sector;
  uint8_t frame_rate;
  uint32_t magic;
  bool open;
  // True totals of the packets (what an entry of a closed file carries).
  uint32_t frames[2];   // kind-1 packets of channels 0, 1
  uint32_t bytes[2];    // size + 20 of kind 1 and 2 packets of channels 0, 1
  std::vector<WrittenBlock> blocks;  // in chain order
};

// One index record the camera wrote (index = record number 0..2999 within
// the type's index area).
struct WrittenIndex {
  uint32_t index;
  uint32_t block_sector;
  uint32_t block_magic;
  uint32_t sequence;
  uint32_t aux;
};

struct CardOptions {
  uint64_t image_sectors = 0;     // 0: just past the highest ring end
  bool signature = true;
  std::string card_date = "D2026-12-22";  // 12 bytes on the card, zero padded
  std::string card_version = "V01_1222";  // 9 bytes
  bool partition_magic = true;
  bool write_partition_table = true;
  // Ring partitions [start, end], both included.
  std::array<uint32_t, 4> ring_start = {550000, 1150000, 1450000, 1750000};
  std::array<uint32_t, 4> ring_end = {1149999, 1449999, 1749999, 2049999};
  std::array<uint8_t, 4> enabled = {1, 1, 1, 1};
  bool formatted = true;      // write the empty first block at each ring start
  uint32_t index_every = 0;   // index record every N blocks; 0: at each file's first block
  // The camera writes the next block's position into `next` in advance; with
  // this set, the newest block of each type links to itself instead.
  bool close_chains = false;
  // false: an existing file at the image's path is left alone and the
  // constructor throws instead of truncating it.
  bool replace_existing = true;
  // For big cards, where the record of every file and packet would outgrow
  // the memory it is written in. keep_files N: only the N newest files of
  // each type stay in files() (older ones are still counted by
  // files_recorded and files_surviving). keep_packets false: blocks keep no
  // packet records (WrittenBlock::packets stays empty; the totals of each
  // file are kept).
  uint32_t keep_files = 0;  // 0: every file
  bool keep_packets = true;
};

class CardImage {
 public:
  // Creates (or truncates) a sparse image and writes the card's fixed records.
  explicit CardImage(std::string path, CardOptions options = {});
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  const std::string& path() const { return path_; }
  const CardOptions& options() const { return options_; }

  // The camera records one file of `type` (0..3) at the ring's write
  // position, wrapping at the ring's end, and writes its entry and index
  // records. Returns the record of what was written. Blocks of the file go
  // right behind each other; a block that would not fit before the ring's
  // end goes to the ring's start instead (and every block from then on has
  // `wrapped` set). References into files() stay valid while a type has at
  // most 4096 files (and, with keep_files, until older files are forgotten).
  const WrittenFile& record(uint32_t type, const FileRecipe& recipe = {});
  void record_many(uint32_t type, uint32_t count, const FileRecipe& recipe = {});

  // Every file of the type in recording order, overwritten ones included
  // (with keep_files: the newest of them).
  const std::vector<WrittenFile>& files(uint32_t type) const;
  // Files none of whose blocks have been overwritten (of those in files()).
  std::vector<const WrittenFile*> surviving_files(uint32_t type) const;
  // Files recorded into the type, and how many of them survive whole,
  // forgotten ones included.
  uint64_t files_recorded(uint32_t type) const;
  uint64_t files_surviving(uint32_t type) const;
  const WrittenBlock* newest_block(uint32_t type) const;  // null before the first file
  bool ring_wrapped(uint32_t type) const;
  uint32_t write_position(uint32_t type) const;  // where the next block would go
  // Index records in the order written (a record number may repeat once
  // the area has wrapped at 3000).
  const std::vector<WrittenIndex>& index_records(uint32_t type) const;
  // The file of `file_no`, or null.
  const WrittenFile* file(uint32_t type, uint32_t file_no) const;

  // Makes the newest block of the type end its chain (next = own_sector).
  void close_chain(uint32_t type);

  // Raw access, for fixtures and damage. None of these touch the record of
  // what the camera wrote. write_sector writes `bytes` bytes (several sectors
  // if longer than 512) and pads the last sector with zeros; write_file_entry
  // pads its record to a whole sector; write_index_record writes a record with
  // magic 0xCCCCCCCC (patch_u32 it for a bad one); truncate cuts the image
  // file to `bytes` bytes.
  void write_sector(uint64_t sector, const void* data, size_t bytes = 512);
  std::array<uint8_t, 512> read_sector(uint64_t sector) const;
  void patch_u8(uint64_t sector, uint32_t offset, uint8_t value);
  void patch_u32(uint64_t sector, uint32_t offset, uint32_t value);
  void zero_sectors(uint64_t sector, uint32_t count);
  void write_file_entry(uint32_t type, uint32_t slot, const uint8_t* record388);
  void write_index_record(uint32_t type, uint32_t index, uint32_t block_sector,
                          uint32_t block_magic, uint32_t sequence, uint32_t aux);
  void truncate(uint64_t bytes);
  void flush();

 private:
  struct Impl;
  std::string path_;
  CardOptions options_;
  Impl* impl_;
};

// Sectors of the largest block a file of `recipe` is cut into: the smallest
// ring that can take the file (and so wrap when recorded on).
uint32_t largest_block_sectors(const FileRecipe& recipe);

// Builds a 388-byte file entry (name, start sector, frame rate, counts).
std::array<uint8_t, 388> make_file_entry(const std::string& name, uint32_t start_sector,
                                         uint8_t frame_rate, const uint32_t frames[2],
                                         const uint32_t bytes[2]);
// The default valid name of file_no n of a type: e.g. "E01_20261222_100001".
std::string default_file_name(uint32_t type, uint32_t file_no);

}  // namespace kovsim
