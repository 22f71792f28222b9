// One card image, whatever holds it: a raw image file or block device, a
// split raw image (card.001, card.002, ...), an E01 image set, and a card
// that starts some sectors into a larger image. kovcard opens each the same
// way and hands it to libkov.so as sectors it supplies
// (kov_map_drive_sectors): nothing above this file knows which kind it is,
// and nothing here ever opens a file for writing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/sector_source.h"
#include "io/sectors.h"

namespace kovcard {

class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // `count` sectors from the card's sector `first_sector` on; returns the
  // bytes delivered (fewer at the image's end, 0 on failure).
  uint32_t read(uint64_t first_sector, void* buffer, uint32_t count);
  // Bytes of the card: the image's media from the offset on.
  uint64_t size_bytes() const { return media_bytes_ - offset_bytes(); }
  uint64_t size_sectors() const { return kov::sectors_for_bytes(size_bytes()); }
  uint64_t offset_sectors() const { return offset_sectors_; }
  uint64_t offset_bytes() const { return offset_sectors_ * 512; }
  uint64_t media_bytes() const { return media_bytes_; }
  // "raw image", "block device", "split raw image", "E01 image".
  const std::string& format() const { return format_; }
  // The files that make up the image, in order.
  const std::vector<std::string>& files() const { return files_; }
  // The highest sector at or below `sector` that may hold a nonzero byte
  // (holes of a sparse raw image read as zeros); kov::kNoDataBelow when none
  // does, `sector` when the image cannot tell.
  uint64_t data_below(uint64_t sector);
  // The lowest sector at or above `sector` that may hold a nonzero byte or
  // lies at the image's end; `sector` when the image cannot tell.
  uint64_t data_above(uint64_t sector);
  // For the library and recovery; valid while this object lives.
  kov::SectorSource source();
  // The hashes the image stores of its media (algorithm "MD5", "SHA1" ->
  // lowercase hex); none for raw images.
  virtual std::vector<std::pair<std::string, std::string>> stored_hashes() const { return {}; }
  // Parts of the media that failed the image's own checksums while read.
  virtual uint64_t checksum_errors() const { return 0; }

 protected:
  // Bytes of the image's media at byte `position`; fewer at its end.
  virtual uint64_t read_media(uint64_t position, uint8_t* out, uint64_t length) = 0;
  // data_below() in sectors of the media; `media_sector` when not known.
  virtual uint64_t media_data_below(uint64_t media_sector) { return media_sector; }
  // data_above() in sectors of the media; `media_sector` when not known.
  virtual uint64_t media_data_above(uint64_t media_sector) { return media_sector; }

  std::string format_;
  std::vector<std::string> files_;
  uint64_t media_bytes_ = 0;

 private:
  friend std::unique_ptr<ImageSource> open_image(const std::string&, uint64_t);
  uint64_t offset_sectors_ = 0;
};

// Opens `path` read-only as whichever kind it is; the card starts
// `offset_sectors` sectors into it. Throws ToolError (no such image, not an
// image file or device, permission denied, an offset past the image's end,
// an E01 set libewf cannot open).
std::unique_ptr<ImageSource> open_image(const std::string& path, uint64_t offset_sectors);

// True when `path` names an E01 image (by its signature).
bool is_e01_image(const std::string& path);

}  // namespace kovcard

namespace kovcard {
// Throws the ToolError for a card that could not be opened: `reason` is one
// of the library's KOV_ERROR_ values, `shown` the path as the user gave it,
// `detail` the system's words.
[[noreturn]] void refuse_card_path(int32_t reason, const std::string& shown, bool writing,
                                   const std::string& detail);
}  // namespace kovcard
