// Glue between a card session and the recording walker: a type's ring, a
// file looked up by name.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/recording.h"

namespace kovcard {

class PassedStamps;

kov::SectorRange ring_of(const CardSession& s, uint32_t type);
// The newest block the listing of a type judges walks by (0: none, or the
// type is switched off).
uint32_t listing_newest_sector(CardSession& s, uint32_t type);
// The tool's complete listing of a type on the card (see listing.h);
// `verify` counts every recording's packets.
// `table` (may be null) takes the type's file table as the listing read it,
// for add_ring_pass.
TypeListing list_card_type(CardSession& s, uint32_t type, bool verify = false,
                           kov::recovery::FileTableCopy* table = nullptr);
// The same listing without the walks of its rows (ListingInput::walk), for
// a reader that walks each recording as it reads its blocks
// (export_walking): the ring is then read once.
TypeListing list_card_type_for_stream(CardSession& s, uint32_t type);
// Adds what recovery's pass over the type's ring finds that the listing
// says nothing about (ls --deep: reads the whole ring). `progress` (may be
// null) is advanced by the bytes scanned; `stamps` (may be null) takes the
// packet stamps of the listing's blocks from the sectors the pass reads.
// `table` (may be null) is the type's file table list_card_type read from
// the same session for this listing: the pass names what it finds after
// it instead of reading the table again. Only for a session opened
// read-only (ls, report, serve): nothing writes the card between the two,
// so a second read would deliver the same sectors.
void add_ring_pass(CardSession& s, TypeListing& listing, Progress* progress,
                   PassedStamps* stamps = nullptr,
                   const kov::recovery::FileTableCopy* table = nullptr);
// Seconds as the viewer shows them where the viewer lists the recording,
// else its channel-0 frames at its frame rate.
uint32_t listed_duration(CardSession& s, const ListedRecording& r);
// The recording of that name in the complete listing of any type; throws
// ToolError(kExitNoSuchFile) when absent.
ListedRecording require_listed(CardSession& s, const std::string& name);
// The same recording in its type's listing made without walks
// (list_card_type_for_stream), for a reader that walks it as it reads its
// blocks; throws as require_listed does.
struct UnwalkedRow {
  TypeListing listing;
  size_t row = 0;
};
UnwalkedRow require_unwalked(CardSession& s, const std::string& name);
// The listings made without walks for a reader of several recordings by
// name: each type is listed once, when a name is first looked for in it.
class UnwalkedListings {
 public:
  explicit UnwalkedListings(CardSession& s) : s_(s) {}
  // The listing of the recording of that name and its row there (valid
  // while this object lives); throws as require_listed does.
  std::pair<TypeListing*, size_t> find(const std::string& name);

 private:
  CardSession& s_;
  std::map<uint32_t, TypeListing> made_;
};

// The file of that name; throws ToolError(kExitNoSuchFile) when absent.
FileInfo require_file(CardSession& s, const std::string& name);

}  // namespace kovcard

namespace kovcard {
// An image shorter than the layout its partition table describes.
struct ImageCut {
  uint64_t image_sectors = 0;   // sectors the image holds
  uint64_t layout_sectors = 0;  // sectors the layout reaches (its last + 1)
  std::vector<uint32_t> cut_types;   // rings that end past the image's end
  std::vector<uint32_t> gone_types;  // rings that start past it
  uint64_t missing() const { return layout_sectors - image_sectors; }
};
// Nullopt when the image holds the whole layout (or its size is not known).
std::optional<ImageCut> image_cut(const CardSession& s);
// One line saying so ("the image ends at sector N: M sectors of the card's
// layout are missing; rings cut: E; rings missing: R, P, M").
std::string image_cut_text(const ImageCut& cut);
}  // namespace kovcard
