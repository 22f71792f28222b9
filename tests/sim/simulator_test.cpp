// The simulator's own card images, read back through the library's decoders:
// the fixtures every other test builds on have to be right.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "records/file_entry.h"
#include "sim/card_sim.h"
#include "records/block_format.h"
#include "tests/support/temp_dir.h"

namespace {
using namespace kov::layout;

// Decodes whatever the sector holds and judges nothing, so a caller that may meet payload or zeros
// checks the magic and own_sector itself, as the scan in WrappedRingDecodesBack does.
kov::BlockHeader header_at(const kovsim::CardImage& card, uint32_t sector) {
  auto s = card.read_sector(sector);
  return kov::parse_block_header(s.data());
}

// Reads the block image of `b` from the card and checks each packet header
// and payload against the record.
void expect_block_matches(const kovsim::CardImage& card, const kovsim::WrittenBlock& b) {
  // The ASSERTs below leave only this helper when they fail; the calling test goes on with its
  // next block.
  kov::BlockHeader h = header_at(card, b.sector);
  EXPECT_TRUE(kov::is_block_magic(h.magic));
  EXPECT_EQ(h.magic, b.magic);
  EXPECT_EQ(h.own_sector, b.sector);
  EXPECT_EQ(h.next, b.next);
  EXPECT_EQ(h.wrapped, b.wrapped);
  EXPECT_EQ(h.file_no, b.file_no);
  EXPECT_EQ(h.data_size, b.data_size);
  // A block occupies its 48-byte header plus its data, rounded up to whole sectors: 1280 data
  // bytes make 1328, and (1328 + 511) / 512 gives 3 sectors.
  EXPECT_EQ(b.sectors, (48 + b.data_size + 511) / 512);
  // The whole block is gathered into one buffer first, because packets lie back to back and may
  // cross sector borders.
  std::vector<uint8_t> image(size_t{b.sectors} * 512);
  for (uint32_t i = 0; i < b.sectors; ++i) {
    auto s = card.read_sector(uint64_t{b.sector} + i);
    std::copy(s.begin(), s.end(), image.begin() + size_t{i} * 512);
  }
  uint32_t offset = 0;
  // Taken by reference on purpose: the check of `finished` below compares the address of `p` with
  // that of the last packet, which a copy would not share.
  for (const kovsim::WrittenPacket& p : b.packets) {
    ASSERT_EQ(p.offset, offset);
    kov::PacketHeader ph;
    bool present = false;
    // The return value and `present` are separate answers, and both must be true before `ph` is
    // compared.
    ASSERT_TRUE(kov::packet_at(image.data(), image.size(), offset, &ph, &present));
    ASSERT_TRUE(present);
    EXPECT_EQ(ph.kind, p.kind);
    EXPECT_EQ(ph.sub_kind, p.sub_kind);
    EXPECT_EQ(ph.channel, p.channel);
    EXPECT_EQ(ph.size, p.size);
    EXPECT_EQ(ph.stamp, p.stamp);
    // Offsets count from the end of the block header, so the payload starts at 48 + 20 + offset:
    // the block header, then the packet's own header of 20 bytes.
    std::vector<uint8_t> payload(image.begin() + 68 + offset, image.begin() + 68 + offset + p.size);
    EXPECT_EQ(payload, p.payload_bytes());
    // Steps the way a reader of the chain does, by 20 + size; it may report the end at the last
    // packet and not before it.
    kov::Advance a = kov::advance(offset, p.size, b.data_size);
    offset = a.offset;
    EXPECT_EQ(a.finished, &p == &b.packets.back());
  }
  // The packets with their headers fill the data size exactly, with no gap or rest behind the last
  // one.
  EXPECT_EQ(offset, b.data_size);
}

TEST(Simulator, FixedRecordsDecode) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  // Type 1 is switched off, but the loop below expects its range and its formatted ring all the
  // same: the flag alone differs.
  o.enabled = {1, 0, 1, 1};
  kovsim::CardImage card(dir.file("card.img"), o);
  struct stat st{};
  ASSERT_EQ(stat(card.path().c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), uint64_t{2050000} * 512);  // just past the last ring
  // st_blocks counts units of 512 bytes, so less than 1 MiB is really allocated for an image of
  // about a gigabyte.
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t{1} << 20);  // sparse

  auto sig = card.read_sector(kSignatureSector);
  EXPECT_TRUE(kov::signature_matches(sig.data()));
  // Building a string from the pointer stops at the first zero byte, so the date has to end before
  // offset 44, where the version begins.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sig.data()) + 32), o.card_date);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sig.data()) + 44), o.card_version);
  EXPECT_EQ(sig[11], 0);
  EXPECT_EQ(sig[23], 0);

  auto pt_sector = card.read_sector(kPartitionTableSector);
  kov::PartitionTable pt = kov::parse_partition_table(pt_sector.data());
  EXPECT_TRUE(kov::has_partition_magic(pt));
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(pt.range[t].start, o.ring_start[t]);
    EXPECT_EQ(pt.range[t].end, o.ring_end[t]);
    EXPECT_EQ(pt.enabled[t], o.enabled[t]);
    // A freshly formatted ring: one empty block linking to itself.
    kov::BlockHeader h = header_at(card, o.ring_start[t]);
    // The low part of a block magic carries the file number, which is 0 here because no file owns
    // the block.
    EXPECT_EQ(h.magic, 0xA5A5A500u);
    EXPECT_EQ(h.own_sector, o.ring_start[t]);
    EXPECT_EQ(h.next, o.ring_start[t]);
    EXPECT_EQ(h.file_no, 0u);
    EXPECT_EQ(h.data_size, 0u);
    EXPECT_EQ(card.write_position(t), o.ring_start[t]);
    // The empty block that formatting leaves does not count as a recorded one.
    EXPECT_EQ(card.newest_block(t), nullptr);
  }
}

TEST(Simulator, PartitionTableWithoutMagicOrSignature) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  o.partition_magic = false;
  o.signature = false;
  kovsim::CardImage card(dir.file("card.img"), o);
  auto pt = card.read_sector(kPartitionTableSector);
  EXPECT_FALSE(kov::has_partition_magic(kov::parse_partition_table(pt.data())));
  // Leaving out the magic leaves the rest of the table in place, so the two can be tested apart.
  EXPECT_EQ(kov::parse_partition_table(pt.data()).enabled[0], 1);
  auto sig = card.read_sector(kSignatureSector);
  EXPECT_FALSE(kov::signature_matches(sig.data()));
}

TEST(Simulator, FilesChainAndEntriesCarryTotals) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  // Three closed files, then an open one, so both forms of the table entry are met; the R file at
  // the end shows that each type fills its own ring.
  card.record_many(kovsim::kE, 3, {.blocks = 3});
  card.record(kovsim::kE, {.blocks = 2, .open = true});
  card.record(kovsim::kR);

  const auto& files = card.files(kovsim::kE);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].start_sector, 550000u);
  // Kept across files, not reset for each, so the link from a file's last block to the next file's
  // first block is checked too.
  const kovsim::WrittenBlock* prev = nullptr;
  for (const kovsim::WrittenFile& f : files) {
    // File numbers start at 1 and slots at 0.
    EXPECT_EQ(f.slot, f.file_no - 1);
    for (const kovsim::WrittenBlock& b : f.blocks) {
      expect_block_matches(card, b);
      EXPECT_EQ(b.magic, 0xA5A5A500u | f.file_no);
      if (prev) {
        EXPECT_EQ(prev->next, b.sector);
      }
      // Holds because this recording stays far from the ring's end; after a wrap a block would
      // start again at the front.
      EXPECT_EQ(b.sector, prev ? prev->sector + prev->sectors : 550000u);
      prev = &b;
    }
    auto slot = card.read_sector(file_table_first_sector(kovsim::kE) + f.slot);
    kov::FileEntry e;
    std::copy(slot.begin(), slot.begin() + 388, e.bytes);
    EXPECT_TRUE(kov::entry_is_valid(e, kovsim::kE));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.bytes), f.name.size()), f.name);
    EXPECT_EQ(kov::entry_start_sector(e), f.start_sector);
    EXPECT_EQ(kov::entry_frame_rate(e), f.frame_rate);
    EXPECT_EQ(kov::entry_is_open_file(e), f.open);
    // Sum the record's packets independently of the simulator's totals.
    uint32_t frames[2] = {}, bytes[2] = {};
    for (const auto& b : f.blocks)
      for (const auto& p : b.packets) {
        // Packets of kind 1 alone count as frames, while kinds up to 2 count as bytes, each with
        // its 20-byte header: a payload of 300 adds 320. The channel indexes two-element arrays,
        // so it has to be 0 or 1.
        if (p.kind == 1) ++frames[p.channel];
        if (p.kind <= 2) bytes[p.channel] += p.size + 20;
      }
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(f.frames[c], frames[c]);
      EXPECT_EQ(f.bytes[c], bytes[c]);
      // The entry of an open file holds zero totals on the card, although the simulator's record
      // already knows the real ones.
      EXPECT_EQ(kov::entry_frame_count(e, c), f.open ? 0u : frames[c]);
      EXPECT_EQ(kov::entry_byte_count(e, c), f.open ? 0u : bytes[c]);
    }
  }
  // The newest block links to where the next block would go.
  const kovsim::WrittenBlock* newest = card.newest_block(kovsim::kE);
  ASSERT_NE(newest, nullptr);
  // Compares addresses: newest_block points into the record that files() returns, not at a copy.
  EXPECT_EQ(newest, &files.back().blocks.back());
  EXPECT_EQ(newest->next, newest->sector + newest->sectors);
  EXPECT_EQ(card.write_position(kovsim::kE), newest->next);

  // One index record per file, at its first block, sequences rising.
  const auto& idx = card.index_records(kovsim::kE);
  ASSERT_EQ(idx.size(), files.size());
  for (size_t i = 0; i < idx.size(); ++i) {
    auto s = card.read_sector(index_area_first_sector(kovsim::kE) + i);
    kov::IndexSector r = kov::parse_index_sector(s.data());
    EXPECT_EQ(r.magic, 0xCCCCCCCCu);
    EXPECT_EQ(r.block_sector, files[i].start_sector);
    EXPECT_EQ(r.block_magic, files[i].magic);
    // Sequences start at 1, so the record in index sector 0 carries 1.
    EXPECT_EQ(r.sequence, i + 1);
    EXPECT_NE(r.aux, 0u);
  }
  EXPECT_EQ(card.files(kovsim::kR).at(0).start_sector, 1150000u);
}

TEST(Simulator, CloseChainLinksNewestToItself) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), {.close_chains = true});
  card.record(kovsim::kP);
  const kovsim::WrittenBlock* first_newest = card.newest_block(kovsim::kP);
  // Has to be read before the second recording, which rewrites this same header with a link to the
  // new file.
  EXPECT_EQ(header_at(card, first_newest->sector).next, first_newest->sector);
  card.record(kovsim::kP);
  // Recording on re-links the old newest block to the new file.
  const auto& f = card.files(kovsim::kP);
  EXPECT_EQ(header_at(card, f[0].blocks.back().sector).next, f[1].start_sector);
  const kovsim::WrittenBlock* b = card.newest_block(kovsim::kP);
  EXPECT_EQ(header_at(card, b->sector).next, b->sector);
}

// A small ring recorded past its end: the newest blocks sit at the start with
// `wrapped` set, older files survive ahead of them, and every surviving block
// still reads back exactly as recorded.
TEST(Simulator, WrappedRingDecodesBack) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  o.ring_start[0] = 550000;
  o.ring_end[0] = 550000 + 199;  // 200 sectors
  kovsim::CardImage card(dir.file("card.img"), o);
  // Blocks of 13 and 5 sectors, files of 3 and 1 blocks: several passes
  // through the ring, each wrapping at a different place.
  for (int i = 0; i < 20; ++i)
    card.record(kovsim::kE, i % 2 ? kovsim::FileRecipe{.blocks = 3, .payload_bytes = 1000}
                                  : kovsim::FileRecipe{.blocks = 1, .payload_bytes = 300});
  // Without a wrap the checks below would pass or fail for reasons that have nothing to do with
  // wrapping.
  ASSERT_TRUE(card.ring_wrapped(kovsim::kE));

  const auto& files = card.files(kovsim::kE);
  std::set<uint32_t> overwritten_files;
  const kovsim::WrittenBlock* prev = nullptr;
  bool seen_wrap = false;
  for (const auto& f : files)
    for (const auto& b : f.blocks) {
      EXPECT_GE(b.sector, o.ring_start[0]);
      // The ring's end is inclusive and a block is not split across it: one of 13 sectors can
      // start at 550187 at the latest, ending at 550199.
      EXPECT_LE(b.sector + b.sectors - 1, o.ring_end[0]);
      if (prev) {
        EXPECT_EQ(prev->next, b.sector);  // chain-consistent, across the wrap too
        // Set before the `wrapped` flag is checked, so the first block back at the ring's start
        // already expects 1, and so does each block after it, whatever the pass.
        if (b.sector < prev->sector) seen_wrap = true;
      }
      EXPECT_EQ(b.wrapped, seen_wrap ? 1 : 0);
      // One overwritten block is enough to count its file as lost, and the set holds that file
      // once however many blocks it lost. Blocks no longer on the card are not read back.
      if (b.overwritten)
        overwritten_files.insert(f.file_no);
      else
        expect_block_matches(card, b);
      prev = &b;
    }
  EXPECT_TRUE(seen_wrap);
  EXPECT_FALSE(overwritten_files.empty());
  auto surviving = card.surviving_files(kovsim::kE);
  for (const kovsim::WrittenFile* f : surviving) EXPECT_EQ(overwritten_files.count(f->file_no), 0u);
  // Each file is either surviving or has lost a block, so the two groups add up to all files
  // recorded.
  EXPECT_EQ(surviving.size() + overwritten_files.size(), files.size());
  // The surviving files' entries carry their totals.
  for (const kovsim::WrittenFile* f : surviving) {
    auto slot = card.read_sector(file_table_first_sector(kovsim::kE) + f->slot);
    kov::FileEntry e;
    std::copy(slot.begin(), slot.begin() + 388, e.bytes);
    EXPECT_EQ(kov::entry_start_sector(e), f->start_sector);
    // Every file here was closed, so the totals are compared without the exception for open files.
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(kov::entry_frame_count(e, c), f->frames[c]);
      EXPECT_EQ(kov::entry_byte_count(e, c), f->bytes[c]);
    }
  }
  // The newest file survives; the oldest does not.
  EXPECT_EQ(surviving.back()->file_no, files.back().file_no);
  EXPECT_EQ(overwritten_files.count(1), 1u);

  // Every block header in the ring belongs to a surviving block: headers of
  // overwritten blocks inside newer payload areas are gone.
  std::set<uint32_t> live;
  // Gathered block by block, not file by file: a file that lost its first block may still have
  // later blocks with valid headers in the ring.
  for (const auto& f : files)
    for (const auto& b : f.blocks)
      if (!b.overwritten) live.insert(b.sector);
  for (uint32_t s = o.ring_start[0]; s <= o.ring_end[0]; ++s) {
    kov::BlockHeader h = header_at(card, s);
    // The magic alone is not enough, since payload may contain the same bytes; a real header also
    // names the sector it stands in.
    if (kov::is_block_magic(h.magic) && h.own_sector == s) {
      EXPECT_EQ(live.count(s), 1u) << s;
    }
  }
}

// A card written in bounded memory (only the newest files kept, no packets)
// is the same card, with the same counts, as one whose record keeps all.
TEST(Simulator, BoundedRecordWritesTheSameCard) {
  kovtest::TempDir dir;
  kovsim::CardOptions full;
  full.ring_end[0] = 550000 + 199;  // 200 sectors: many passes
  kovsim::CardOptions bounded = full;
  bounded.keep_files = 3;
  bounded.keep_packets = false;
  // Both images get the same recipes in the same order, so any difference must come from how much
  // of the record is kept.
  kovsim::CardImage a(dir.file("a.img"), full), b(dir.file("b.img"), bounded);
  for (int i = 0; i < 40; ++i) {
    kovsim::FileRecipe r = i % 3 ? kovsim::FileRecipe{.blocks = 3, .payload_bytes = 1000}
                                 : kovsim::FileRecipe{.blocks = 1, .payload_bytes = 300};
    a.record(kovsim::kE, r);
    b.record(kovsim::kE, r);
  }
  for (uint32_t s = 550000; s < 550200; ++s) ASSERT_EQ(a.read_sector(s), b.read_sector(s)) << s;
  const auto& all = a.files(kovsim::kE);
  const auto& kept = b.files(kovsim::kE);
  // The counters cover files already dropped from the bounded record, so they cannot be taken from
  // the size of files().
  EXPECT_EQ(b.files_recorded(kovsim::kE), all.size());
  EXPECT_EQ(a.files_recorded(kovsim::kE), all.size());
  EXPECT_EQ(b.files_surviving(kovsim::kE), a.surviving_files(kovsim::kE).size());
  EXPECT_EQ(a.files_surviving(kovsim::kE), a.surviving_files(kovsim::kE).size());
  ASSERT_GE(kept.size(), 3u);
  // Old files need not be dropped the moment a fourth arrives; the record may hold up to five.
  ASSERT_LT(kept.size(), 6u);
  for (size_t i = 0; i < kept.size(); ++i) {
    // Lines up the tails of the two lists: with 4 files kept of 40, kept[0] is compared with
    // all[36].
    const kovsim::WrittenFile& w = all[all.size() - kept.size() + i];
    EXPECT_EQ(kept[i].file_no, w.file_no);
    EXPECT_EQ(kept[i].frames[0], w.frames[0]);
    EXPECT_EQ(kept[i].bytes[1], w.bytes[1]);
    ASSERT_EQ(kept[i].blocks.size(), w.blocks.size());
    for (size_t k = 0; k < w.blocks.size(); ++k) {
      EXPECT_EQ(kept[i].blocks[k].sector, w.blocks[k].sector);
      EXPECT_EQ(kept[i].blocks[k].overwritten, w.blocks[k].overwritten);
      EXPECT_TRUE(kept[i].blocks[k].packets.empty());
      // Shows that the full record does hold packets, so the empty lists of the bounded one come
      // from its option.
      EXPECT_FALSE(w.blocks[k].packets.empty());
    }
  }
}

TEST(Simulator, BigBlocksSpanSeveralChunks) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const auto& f = card.record(kovsim::kM, {.blocks = 2, .packets_per_block = 3,
                                           .payload_bytes = 700000, .zero_payload = true});
  ASSERT_EQ(f.blocks.size(), 2u);
  for (const auto& b : f.blocks) {
    EXPECT_EQ(b.data_size, 3u * 700020u);
    // 1535952 data bytes and the 48-byte header fill exactly 3000 sectors; these blocks hold
    // 2100060 bytes, more than that, and count as two chunks.
    EXPECT_GT(b.data_size, 1535952u);
    EXPECT_EQ(kov::chunk_count(b.data_size), 2u);
    expect_block_matches(card, b);
  }
  EXPECT_EQ(f.blocks[1].sector, f.blocks[0].sector + f.blocks[0].sectors);
}

// Blocks whose size changes from block to block, the sizes taken in turn
// from the list, still lie one behind the other and decode back.
TEST(Simulator, BlockSizesVaryAsListed) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const std::vector<uint32_t> sizes = {10000, 700000, 300, 150000};
  // The list takes precedence over payload_bytes, so the 5 must not show up in any packet. Six
  // blocks use four sizes: blocks 4 and 5 take 10000 and 700000 again.
  const auto& f = card.record(kovsim::kE, {.blocks = 6, .packets_per_block = 3,
                                           .payload_bytes = 5, .block_payload_bytes = sizes});
  ASSERT_EQ(f.blocks.size(), 6u);
  for (size_t b = 0; b < f.blocks.size(); ++b) {
    // Names the block in failures reported from inside the helper, which does not know its number.
    SCOPED_TRACE(b);
    EXPECT_EQ(f.blocks[b].data_size, 3u * (sizes[b % sizes.size()] + 20u));
    for (const auto& p : f.blocks[b].packets) EXPECT_EQ(p.size, sizes[b % sizes.size()]);
    if (b > 0) {
      EXPECT_EQ(f.blocks[b].sector, f.blocks[b - 1].sector + f.blocks[b - 1].sectors);
    }
    expect_block_matches(card, f.blocks[b]);
  }
  EXPECT_EQ(kov::chunk_count(f.blocks[1].data_size), 2u);
}

TEST(Simulator, ExplicitPacketsAreCutIntoBlocks) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  kovsim::FileRecipe recipe;
  // Each packet has its own sub_kind, stamp and payload bytes, so packets swapped or repeated by
  // the cutting would be noticed.
  for (uint8_t i = 0; i < 5; ++i)
    recipe.packets.push_back({.channel = static_cast<uint8_t>(i % 2), .kind = 1, .sub_kind = i,
                            .stamp = 1000u + i, .payload = std::vector<uint8_t>(300, i)});
  recipe.block_data_limit = 700;  // two packets of 320 bytes a block
  const auto& f = card.record(kovsim::kE, recipe);
  // Two packets take 640 bytes and a third would make 960, over the limit of 700, so five packets
  // fall into blocks of 2, 2 and 1.
  ASSERT_EQ(f.blocks.size(), 3u);
  EXPECT_EQ(f.blocks[0].packets.size(), 2u);
  EXPECT_EQ(f.blocks[2].packets.size(), 1u);
  for (const auto& b : f.blocks) expect_block_matches(card, b);
  // Channels alternate from 0: packets 0, 2 and 4 go to channel 0, packets 1 and 3 to channel 1.
  EXPECT_EQ(f.frames[0], 3u);
  EXPECT_EQ(f.frames[1], 2u);
}

TEST(Simulator, IndexEveryNBlocksWrapsAt3000) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), {.index_every = 2});
  card.record(kovsim::kE, {.blocks = 5, .packets_per_block = 1, .payload_bytes = 10});
  const auto& idx = card.index_records(kovsim::kE);
  ASSERT_EQ(idx.size(), 3u);  // blocks 0, 2, 4
  EXPECT_EQ(idx[1].block_sector, card.files(kovsim::kE)[0].blocks[2].sector);

  // With index_every still 2, files of one block each get a record each, so the spacing is counted
  // afresh from every file's first block.
  card.record_many(kovsim::kR, 3001, {.blocks = 1, .packets_per_block = 1, .payload_bytes = 4});
  const auto& r = card.index_records(kovsim::kR);
  ASSERT_EQ(r.size(), 3001u);
  // The area holds 3000 records. The 3001st returns to index 0 and replaces sequence 1 there,
  // while index 1 still holds sequence 2.
  EXPECT_EQ(r.back().index, 0u);
  auto s = card.read_sector(index_area_first_sector(kovsim::kR));
  EXPECT_EQ(kov::parse_index_sector(s.data()).sequence, 3001u);
  EXPECT_EQ(kov::parse_index_sector(card.read_sector(index_area_first_sector(kovsim::kR) + 1).data())
                .sequence,
            2u);
}

TEST(Simulator, DefaultNamesAreValidAndDistinct) {
  EXPECT_EQ(kovsim::default_file_name(kovsim::kE, 1), "E01_20261222_100001");
  std::set<std::string> names;
  for (uint32_t t = 0; t < 4; ++t)
    for (uint32_t n : {1u, 2u, 86400u, 10001u, 4294967295u}) {
      // The numbers reach up to the largest 32-bit value, and one set spans all types: twenty
      // names, each valid for its type and none repeated.
      std::string name = kovsim::default_file_name(t, n);
      uint32_t freq[2] = {};
      auto e = kovsim::make_file_entry(name, 1, 30, freq, freq);
      EXPECT_TRUE(kov::entry_is_valid(e.data(), t)) << name;
      EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(Simulator, DamageHooks) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const auto& f = card.record(kovsim::kE);
  card.patch_u32(f.start_sector, 0, 0x12345678);
  EXPECT_EQ(kov::load_u32(card.read_sector(f.start_sector).data()), 0x12345678u);
  card.patch_u8(f.start_sector, 16, 7);
  EXPECT_EQ(card.read_sector(f.start_sector)[16], 7);
  card.zero_sectors(f.start_sector, 2);
  // Checks the second of the two sectors, which shows that the count is followed beyond the first.
  EXPECT_EQ(card.read_sector(f.start_sector + 1), (std::array<uint8_t, 512>{}));
  card.write_index_record(kovsim::kE, 5, 1, 0xA5A5A501u, 9, 3);
  // The sector returned is a temporary that lives until the end of this statement: long enough to
  // be parsed, but its data pointer must not be kept.
  auto r = kov::parse_index_sector(card.read_sector(index_area_first_sector(0) + 5).data());
  EXPECT_EQ(r.magic, 0xCCCCCCCCu);
  EXPECT_EQ(r.sequence, 9u);
  card.truncate(uint64_t{480001} * 512);
  // 480001 sectors remain, the last being 480000, so this read lies wholly past the end of the
  // image and yields zeros.
  EXPECT_EQ(card.read_sector(480001), (std::array<uint8_t, 512>{}));
}

}  // namespace
